import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog } from '../../../web/modules/ui/confirm-dialog';

const dialog = () => document.getElementById('xt-confirm-dialog') as HTMLDialogElement;
const click = (sel: string) => dialog().querySelector<HTMLButtonElement>(sel)!.click();

afterEach(() => {
  if (dialog()?.open) click('[data-confirm-cancel]');
});

describe('confirmDialog', () => {
  it('resolves true on confirm and false on cancel, with the default texts', async () => {
    const yes = confirmDialog({ message: 'Delete it?' });
    expect(dialog().querySelector('h2')!.textContent).toBe('Are you sure?');
    expect(dialog().querySelector('[data-confirm-ok]')!.textContent).toBe('Confirm');
    click('[data-confirm-ok]');
    await expect(yes).resolves.toBe(true);
    const no = confirmDialog({ title: 'T', cancelLabel: 'Keep' });
    expect(dialog().querySelector('[data-confirm-cancel]')!.textContent).toBe('Keep');
    click('[data-confirm-cancel]');
    await expect(no).resolves.toBe(false);
  });

  it('answers an earlier question with false when a second one is asked', async () => {
    const first = confirmDialog({ title: 'first' });
    const second = confirmDialog({ title: 'second' });
    await expect(first).resolves.toBe(false);
    expect(dialog().querySelector('h2')!.textContent).toBe('second');
    click('[data-confirm-ok]');
    await expect(second).resolves.toBe(true);
    expect(document.querySelectorAll('#xt-confirm-dialog')).toHaveLength(1);
  });

  it('answers false on Escape', async () => {
    const answer = confirmDialog({ title: 'esc' });
    dialog().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await expect(answer).resolves.toBe(false);
    expect(dialog().open).toBe(false);
  });

  it('shows outside text as text and runs the link after closing', async () => {
    const onClick = vi.fn(() => expect(dialog().open).toBe(false));
    const answer = confirmDialog({ message: '<b>Provider</b>', link: { label: 'Why?', onClick } });
    expect(dialog().querySelector('b')).toBeNull();
    expect(dialog().querySelector('p')!.textContent).toBe('<b>Provider</b>');
    const link = Array.from(dialog().querySelectorAll('button')).find((b) => b.textContent === 'Why?')!;
    expect(link.hidden).toBe(false);
    link.click();
    await expect(answer).resolves.toBe(false);
    expect(onClick).toHaveBeenCalledOnce();
    confirmDialog({});
    expect(link.hidden).toBe(true);
  });
});
