// The channel edits card mounted in a page, with the playlist and catalogue stores replaced:
// loading on opening, the strip as one batch, resets, the failure with Retry, and the states
// without a playlist to edit.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ChannelOverridesEditor } from '../../../web/modules/settings/channel-overrides-editor';
import { prefs } from '../../../web/modules/stores/preferences';
import { CHANNEL_OVERRIDES_CHANGED_EVENT, on } from '../../../web/modules/core/events';

const state = vi.hoisted(() => ({
  entry: { _id: 'pl-card', type: 'xtream', title: 'Big TV' } as { _id: string; type: string; title: string } | null,
  channels: [] as Record<string, unknown>[],
  fail: false,
  loads: 0,
  confirm: true,
}));
vi.mock('../../../web/modules/playlists/playlist-store', () => ({
  playlistStore: {
    getActiveEntry: async () => state.entry,
    entryToCreds: (e: { type: string; _id: string }) => ({ host: e.type === 'custom' ? `custom://${e._id}` : 'http://p.example', port: '', user: 'u', pass: 'p', liveContainer: 'ts' }),
  },
}));
vi.mock('../../../web/modules/catalog/catalog', () => ({
  liveKindOf: () => 'live',
  ensureLive: async () => {
    state.loads++;
    if (state.fail) throw new Error('offline');
    return state.channels;
  },
}));
vi.mock('../../../web/modules/catalog/catalog-cache', () => ({ catalogCache: { getCached: () => null } }));
vi.mock('../../../web/modules/ui/confirm-dialog', () => ({ confirmDialog: async () => state.confirm }));

describe('the channel edits card', () => {
  const PID = 'pl-card';
  let stop: () => void = () => {};
  const mount = async () => {
    document.body.innerHTML = '<details id="card"><summary>Channel edits</summary><div id="root"></div></details>';
    stop = ChannelOverridesEditor(document.getElementById('root')!);
    await vi.waitFor(() => expect(document.getElementById('channel-overrides-count')?.textContent).not.toBe(''));
  };
  const openSection = async () => {
    const d = document.getElementById('card') as HTMLDetailsElement;
    d.open = true;
    d.dispatchEvent(new Event('toggle'));
    await vi.waitFor(() => expect((document.getElementById('channel-overrides-prefix') as HTMLInputElement).disabled).toBe(false));
  };
  const text = (id: string) => document.getElementById(id)!.textContent;
  const rowNames = () => [...document.querySelectorAll('.channel-ov__name')].map((n) => n.textContent);

  beforeEach(async () => {
    stop();
    await prefs.ensureLoaded();
    prefs.clearAllChannelOverrides(PID);
    state.entry = { _id: PID, type: 'xtream', title: 'Big TV' };
    state.fail = false;
    state.loads = 0;
    state.confirm = true;
    state.channels = [
      { id: 1, name: 'US| News', category: 'News', tvgId: 'news.us' },
      { id: 2, name: 'USA News', category: 'News', tvgId: 'usa.us' },
      { id: 3, name: 'US| Sport', category: 'Sport', tvgId: '' },
    ];
  });

  it('loads the channels only once its section is opened, and tags a record no channel has', async () => {
    prefs.setChannelOverride(PID, 'x:9', { chno: 9, srcName: 'Gone TV' });
    prefs.setChannelOverride(PID, 'x:2', { hidden: true, srcName: 'USA News' });
    await mount();
    expect(state.loads).toBe(0);
    expect(text('channel-overrides-count')).toBe('2 edited');
    expect(document.querySelector('.channel-ov__tag--missing')).toBeNull();
    await openSection();
    expect(state.loads).toBe(1);
    expect(rowNames()).toEqual(['Gone TV', 'USA News']);
    const missing = document.querySelector<HTMLElement>('[data-key="x:9"] .channel-ov__tag--missing')!;
    expect(missing.textContent).toBe('Not in this playlist');
    expect(missing.title).toBe('not in this playlist right now');
    expect(document.querySelector('[data-key="x:2"] .channel-ov__tag--missing')).toBeNull();
  });

  it('writes the strip as one batch with one event, and clears its fields', async () => {
    await mount();
    await openSection();
    const events: unknown[] = [];
    const off = on(CHANNEL_OVERRIDES_CHANGED_EVENT, (d) => events.push(d));
    const prefix = document.getElementById('channel-overrides-prefix') as HTMLInputElement;
    prefix.value = 'us|';
    prefix.dispatchEvent(new Event('input'));
    expect(text('channel-overrides-preview-count')).toBe('Counting…');
    await vi.waitFor(() => expect(text('channel-overrides-preview-count')).toBe('2 channels would change'));
    expect([...document.querySelectorAll('#channel-overrides-preview li')].map((l) => l.textContent)).toEqual(['US| News → News', 'US| Sport → Sport']);
    (document.getElementById('channel-overrides-apply') as HTMLButtonElement).click();
    off();
    expect(events).toEqual([{ playlistId: PID, key: null }]);
    expect(prefs.getChannelOverrides(PID)).toEqual({
      'x:1': { name: 'News', srcName: 'US| News', srcTvgId: 'news.us' },
      'x:3': { name: 'Sport', srcName: 'US| Sport' },
    });
    expect(prefix.value).toBe('');
    expect(rowNames()).toEqual(['News', 'Sport']);
    expect(document.querySelector('[data-key="x:1"] .channel-ov__was')!.textContent).toBe('was US| News');
  });

  it('resets one row, and all rows only when the question is answered yes', async () => {
    prefs.setChannelOverride(PID, 'x:1', { name: 'One' });
    prefs.setChannelOverride(PID, 'x:3', { name: 'Three' });
    await mount();
    document.querySelector<HTMLButtonElement>('[data-key="x:1"] button')!.click();
    expect(rowNames()).toEqual(['Three']);
    prefs.setChannelOverride(PID, 'x:1', { name: 'One' });
    state.confirm = false;
    document.getElementById('channel-overrides-reset-all')!.click();
    await Promise.resolve();
    expect(prefs.countChannelOverrides(PID)).toBe(2);
    state.confirm = true;
    document.getElementById('channel-overrides-reset-all')!.click();
    await vi.waitFor(() => expect(prefs.countChannelOverrides(PID)).toBe(0));
    expect(text('channel-overrides-count')).toBe('No edits');
    expect(document.getElementById('channel-overrides-reset-all')!.hidden).toBe(true);
  });

  it('offers Retry after a failed load', async () => {
    state.fail = true;
    await mount();
    const d = document.getElementById('card') as HTMLDetailsElement;
    d.open = true;
    d.dispatchEvent(new Event('toggle'));
    await vi.waitFor(() => expect(document.getElementById('channel-overrides-retry')!.hidden).toBe(false));
    expect(text('channel-overrides-load')).toBe("Couldn't load this playlist's channels. Check your connection and try again.");
    state.fail = false;
    document.getElementById('channel-overrides-retry')!.click();
    await vi.waitFor(() => expect((document.getElementById('channel-overrides-prefix') as HTMLInputElement).disabled).toBe(false));
    expect(state.loads).toBe(2);
  });

  it.each([
    ['a custom playlist', { _id: 'c1', type: 'custom', title: 'Mine' }, 'This is a custom playlist - edit its channels in the playlist editor instead.'],
    ['no playlist', null, 'Select a playlist first.'],
  ])('says so for %s', async (_n, entry, message) => {
    state.entry = entry;
    document.body.innerHTML = '<div id="root"></div>';
    stop = ChannelOverridesEditor(document.getElementById('root')!);
    await vi.waitFor(() => expect(text('channel-overrides-message')).toBe(message));
    expect(document.querySelector<HTMLElement>('.channel-ov__body')!.hidden).toBe(true);
    expect(state.loads).toBe(0);
  });
});
