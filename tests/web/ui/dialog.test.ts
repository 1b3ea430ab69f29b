import { afterEach, describe, expect, it } from 'vitest';
import { closeDialog, closeOnBackdrop, openDialog } from '../../../web/modules/ui/dialog';
import { el } from '../../../web/modules/ui/dom';

afterEach(() => document.body.replaceChildren());

function setup(withShowModal: boolean) {
  const opener = el('button', { text: 'open' });
  const inner = el('button', { text: 'inside' });
  const d = el('dialog', {}, inner);
  if (!withShowModal) Object.defineProperties(d, { showModal: { value: undefined }, close: { value: undefined } });
  document.body.append(opener, d);
  opener.focus();
  return { opener, inner, d };
}

const closed = (d: HTMLDialogElement) => new Promise<void>((r) => d.addEventListener('close', () => r(), { once: true }));

describe('dialog helper', () => {
  for (const withShowModal of [true, false]) {
    it(`opens, closes and gives focus back to the opener (${withShowModal ? 'showModal' : 'no showModal'})`, async () => {
      const { opener, inner, d } = setup(withShowModal);
      openDialog(d);
      expect(d.open).toBe(true);
      inner.focus();
      const done = closed(d);
      closeDialog(d);
      await done;
      expect(d.open).toBe(false);
      expect(document.activeElement).toBe(opener);
    });
  }

  it('a second open of an open dialog keeps the first focus to return to', async () => {
    const { opener, inner, d } = setup(true);
    openDialog(d);
    inner.focus();
    openDialog(d);
    const done = closed(d);
    closeDialog(d);
    await done;
    expect(document.activeElement).toBe(opener);
  });

  it('focus does not go back to an opener that left the page', async () => {
    const { opener, inner, d } = setup(true);
    openDialog(d);
    inner.focus();
    opener.remove();
    const done = closed(d);
    closeDialog(d);
    await done;
    expect(document.activeElement).not.toBe(opener);
  });

  it('a click on the backdrop closes, one inside does not', () => {
    const { inner, d } = setup(true);
    let asked = 0;
    closeOnBackdrop(d, () => asked++);
    openDialog(d);
    inner.click();
    expect(asked).toBe(0);
    d.click();
    expect(asked).toBe(1);
  });
});

describe('element builder', () => {
  it('sets texts as text, classes, data, attributes and a button type that never submits', () => {
    const b = el('button', { className: 'btn', text: '<b>x</b>', data: { rowId: '7' }, attrs: { 'aria-label': 'Close' } });
    expect(b.innerHTML).toBe('&lt;b&gt;x&lt;/b&gt;');
    expect(b.outerHTML).toContain('data-row-id="7"');
    expect(b.getAttribute('aria-label')).toBe('Close');
    expect(b.type).toBe('button');
    expect(el('button', { type: 'submit' }).type).toBe('submit');
  });

  it('a catalogue key gives the text and marks the element for a language change', () => {
    const h = el('h2', { i18n: 'common.close' });
    expect(h.textContent).toBe('Close');
    expect(h.dataset.i18n).toBe('common.close');
  });

  it('appends children in order, strings as text', () => {
    const p = el('p', {}, 'a', el('span', { text: 'b' }), '<c>');
    expect(p.textContent).toBe('ab<c>');
    expect(p.children.length).toBe(1);
  });
});
