import { describe, expect, it } from 'vitest';
import { checkChannelEdit, logoProblem, parseChannelNumber, type ChannelEditFields } from '../../../web/modules/livetv/channel-edit-dialog';
import { createPreferences } from '../../../web/modules/stores/preferences';
import { MapStorage } from '../support/fakes';

const blank: ChannelEditFields = { name: '', logo: '', number: '', hidden: false };
const source = { providerName: 'Das Erste HD', tvgId: ' daserste.de ' };

describe('the typed channel number', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['1', 1],
    [' 42 ', 42],
    ['99999', 99999],
    ['0', Number.NaN],
    ['100000', Number.NaN],
    ['12.9', Number.NaN],
    ['-3', Number.NaN],
    ['1e3', Number.NaN],
    ['seven', Number.NaN],
  ])('%j reads as %s', (text, want) => {
    expect(parseChannelNumber(text)).toBe(want);
  });
});

describe('the typed logo', () => {
  const long = `https://logos.example/${'a'.repeat(2049 - 'https://logos.example/'.length)}`;
  it.each([
    ['', null],
    ['https://logos.example/one.png', null],
    ['http://127.0.0.1:8080/logo.png', null],
    ['data:image/png;base64,iVBORw0KGgo=', null],
    ['data:image/svg+xml;utf8,<svg xmlns="http://www.w3.org/2000/svg"/>', null],
    [long, 'channelEdit.logoTooLong'],
    ['ftp://logos.example/one.png', 'channelEdit.logoInvalid'],
    ['data:image/bmp;base64,Qk0=', 'channelEdit.logoInvalid'],
    ['data:text/html,<script>alert(1)</script>', 'channelEdit.logoInvalid'],
    ['javascript:alert(1)', 'channelEdit.logoInvalid'],
    ['logo.png', 'channelEdit.logoInvalid'],
  ])('%j: %s', (logo, want) => {
    expect(logoProblem(logo)).toBe(want);
  });
});

describe('saving the dialog', () => {
  it.each([
    ['number 0', { number: '0' }, 'number'],
    ['a fractional number', { number: '12.5' }, 'number'],
    ['a number past the range', { number: '123456' }, 'number'],
    ['an ftp logo', { logo: 'ftp://x.example/a.png' }, 'logo'],
    // The logo is the first field the user meets, so its error comes first.
    ['both wrong', { logo: 'nope', number: '0' }, 'logo'],
  ])('refuses %s and names the field', (_n, fields, field) => {
    const check = checkChannelEdit({ ...blank, ...fields }, source);
    expect(check.ok).toBe(false);
    if (!check.ok) expect(check.field).toBe(field);
  });

  it('writes name, logo, number and hidden with the provider identity', () => {
    const check = checkChannelEdit({ name: '  My   News ', logo: ' https://l.example/a.png ', number: '7', hidden: true }, source);
    expect(check).toEqual({
      ok: true,
      patch: { name: 'My News', logo: 'https://l.example/a.png', chno: 7, hidden: true, srcName: 'Das Erste HD', srcTvgId: 'daserste.de' },
    });
  });

  it('drops the name override when the provider name is typed, spaces aside', () => {
    const check = checkChannelEdit({ ...blank, name: ' Das  Erste HD', number: '3' }, source);
    expect(check.ok && check.patch.name).toBeNull();
  });

  describe('through the preferences store', () => {
    const store = async () => {
      const prefs = createPreferences({ storage: () => new MapStorage(), cookies: null, openFile: null, events: () => new EventTarget() });
      await prefs.ensureLoaded();
      prefs.setChannelOverride('pl', 'x:1', { name: 'Mine', logo: 'https://l.example/a.png', chno: 5, srcName: 'Das Erste HD', srcTvgId: 'daserste.de' });
      return prefs;
    };
    const save = (prefs: Awaited<ReturnType<typeof store>>, fields: Partial<ChannelEditFields>) => {
      const check = checkChannelEdit({ ...blank, ...fields }, source);
      if (!check.ok) throw new Error(check.error);
      prefs.setChannelOverride('pl', 'x:1', check.patch);
      return prefs.getChannelOverride('pl', 'x:1');
    };

    it('keeps the other fields when the provider name comes back', async () => {
      expect(save(await store(), { name: 'Das Erste HD', logo: 'https://l.example/a.png', number: '5' })).toEqual({
        logo: 'https://l.example/a.png', chno: 5, srcName: 'Das Erste HD', srcTvgId: 'daserste.de',
      });
    });

    it('removes the record when every field is cleared', async () => {
      expect(save(await store(), {})).toBeNull();
    });

    it('hides a channel with nothing else changed', async () => {
      const prefs = await store();
      prefs.clearChannelOverride('pl', 'x:1');
      expect(save(prefs, { hidden: true })).toEqual({ hidden: true, srcName: 'Das Erste HD', srcTvgId: 'daserste.de' });
    });
  });
});

describe('the dialog in the page', async () => {
  const { openChannelEditDialog, DIALOG_ID } = await import('../../../web/modules/livetv/channel-edit-dialog');
  const { prefs } = await import('../../../web/modules/stores/preferences');
  const PID = 'pl-dialog';
  const channel = { id: 7, name: 'Das Erste HD', tvgId: 'daserste.de', chno: 1, logo: null };
  const part = (s: string) => document.querySelector<HTMLElement>(`#${DIALOG_ID} ${s}`)!;
  const input = (name: string) => document.getElementById(`${DIALOG_ID}-${name}`) as HTMLInputElement;
  const open = (extra: Record<string, unknown> = {}) =>
    openChannelEditDialog({ playlistId: PID, channel, isM3U: false, providerName: channel.name, providerLogo: null, ...extra });
  const submit = () => part('form').dispatchEvent(new Event('submit', { cancelable: true }));

  it('refuses number 0 with the field focused and stays open, then saves a valid edit', async () => {
    await prefs.ensureLoaded();
    prefs.clearAllChannelOverrides(PID);
    const done = open();
    expect(document.activeElement).toBe(input('name'));
    input('name').value = 'My News';
    input('number').value = '0';
    submit();
    expect(document.getElementById(DIALOG_ID)).not.toBeNull();
    expect(document.activeElement).toBe(input('number'));
    expect(input('number').getAttribute('aria-invalid')).toBe('true');
    expect(part('#channel-edit-dialog-number-error').hidden).toBe(false);
    expect(prefs.getChannelOverride(PID, 'x:7')).toBeNull();
    input('number').value = '12';
    submit();
    expect(await done).toEqual({ changed: true, reverted: false, hidden: false });
    expect(document.getElementById(DIALOG_ID)).toBeNull();
    expect(prefs.getChannelOverride(PID, 'x:7')).toEqual({ name: 'My News', chno: 12, srcName: 'Das Erste HD', srcTvgId: 'daserste.de' });
  });

  it('resets the record and brings it back with Undo', async () => {
    const before = prefs.getChannelOverride(PID, 'x:7');
    expect(before).not.toBeNull();
    const done = open();
    expect(input('name').value).toBe('My News');
    expect(input('number').value).toBe('12');
    const reset = part('[data-channel-edit-reset]') as HTMLButtonElement;
    expect(reset.disabled).toBe(false);
    reset.click();
    expect(await done).toEqual({ changed: true, reverted: true, hidden: false });
    expect(prefs.getChannelOverride(PID, 'x:7')).toBeNull();
    const undo = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Undo');
    expect(undo).toBeDefined();
    undo!.click();
    expect(prefs.getChannelOverride(PID, 'x:7')).toEqual(before);
  });

  it('closes unchanged on Escape, with the stored hidden flag', async () => {
    prefs.setChannelOverride(PID, 'x:7', { hidden: true });
    const done = open();
    expect(input('hidden').checked).toBe(true);
    input('name').value = 'Something else';
    document.getElementById(DIALOG_ID)!.dispatchEvent(new Event('cancel', { cancelable: true }));
    expect(await done).toEqual({ changed: false, reverted: false, hidden: true });
    expect(prefs.getChannelOverride(PID, 'x:7')?.name).toBe('My News');
  });

  it('shows a provider name as text and takes no channel without a key', async () => {
    const hostile = '<img src=x onerror="window.__hit=1">';
    const done = open({ providerName: hostile });
    expect(part('.channel-edit__channel').textContent).toBe(hostile);
    expect(document.querySelectorAll(`#${DIALOG_ID} img:not(.channel-edit__preview-img)`)).toHaveLength(0);
    part('[data-channel-edit-cancel]').click();
    await done;
    expect(await openChannelEditDialog({ playlistId: PID, channel: { name: 'no id' }, isM3U: false })).toEqual({ changed: false, reverted: false, hidden: false });
    expect(document.getElementById(DIALOG_ID)).toBeNull();
  });
});
