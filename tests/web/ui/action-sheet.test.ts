import { describe, expect, it } from 'vitest';
import { createActionSheet } from '../../../web/modules/ui/action-sheet';

const sheet = () => document.getElementById('sheet') as HTMLDialogElement | null;

describe('action sheet', () => {
  it('opens with one button per action; a pick closes it and then runs the action', () => {
    const s = createActionSheet('sheet');
    const seen: string[] = [];
    s.open('<i>Channel</i>', [
      { label: 'Play', onSelect: () => seen.push(`play, open=${sheet()!.open}`) },
      { label: '<b>Star</b>', onSelect: () => seen.push('star') },
    ]);
    expect(sheet()!.open).toBe(true);
    expect(sheet()!.querySelector('h2')!.textContent).toBe('<i>Channel</i>');
    const buttons = [...sheet()!.querySelectorAll<HTMLButtonElement>('.flex-col button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Play', '<b>Star</b>']);
    expect(sheet()!.querySelector('[aria-label="Close"]')).not.toBeNull();
    buttons[0].click();
    expect(seen).toEqual(['play, open=false']);

    s.open('Again', [{ label: 'Only', onSelect: () => {} }]);
    expect(sheet()!.querySelectorAll('.flex-col button').length).toBe(1);
    s.destroy();
  });

  it('destroy removes the dialog and a later open makes a new one', () => {
    const s = createActionSheet('sheet');
    s.open('T', []);
    const first = sheet();
    s.destroy();
    expect(sheet()).toBeNull();
    s.open('T', []);
    expect(sheet()).not.toBe(first);
    expect(sheet()!.open).toBe(true);
    s.destroy();
  });
});
