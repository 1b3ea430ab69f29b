// The guide panel of an M3U channel says what it knows: loading until the guide's load settles,
// then the programmes, the missing tvg-id, a guide without this channel or no guide at all; and
// it says it again in the language switched to.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GuideRecord } from '../../../web/modules/epg/epg-data';
import type { LiveChannel } from '../../../web/modules/catalog/catalog-records';

let record: GuideRecord | null = null;
vi.mock('../../../web/modules/epg/epg-data', async (real) => ({
  ...(await real<typeof import('../../../web/modules/epg/epg-data')>()),
  getProgrammesSync: () => record,
  // A schedule is read on demand; here from the record the test gives.
  getChannelSchedule: async (_pid: string, ch: { tvgId?: string | null }) => record?.programmes.get((ch.tvgId ?? '').toLowerCase()) ?? [],
}));

const { bindGuideExpandToggle, createGuidePanel } = await import('../../../web/modules/livetv/livetv-guide');
const { setLocale } = await import('../../../web/i18n/i18n');

const HOUR = 3_600_000;
const now = Date.now();
const guideWith = (tvgId: string): GuideRecord =>
  ({
    programmes: new Map([[tvgId, [{ start: now - HOUR / 2, stop: now + HOUR / 2, title: 'Tagesschau', desc: '' }]]]),
    channelNames: new Map(),
    nameIndex: new Map(),
  }) as unknown as GuideRecord;

function panel(loading: { value: boolean }) {
  document.body.innerHTML = '<div id="epg"><button id="x"></button><div id="list"></div></div>';
  const list = document.getElementById('list')!;
  const p = createGuidePanel({
    list,
    dayIndicator: null,
    playlistId: () => 'pl',
    isM3uChannel: () => true,
    currentId: () => 1,
    guideLoading: () => loading.value,
    replayStart: () => null,
    onWatch: () => {},
    onReplay: () => {},
  });
  return { p, text: () => list.textContent };
}
const channel = (tvgId: string | null) => ({ id: 1, name: 'Das Erste', category: 'News', tvgId }) as unknown as LiveChannel;

beforeEach(() => {
  record = null;
});
afterEach(async () => {
  await setLocale('en');
});

describe('the guide panel of an M3U channel', () => {
  it.each<[string, boolean, GuideRecord | null, string | null, string]>([
    ['while the guide loads', true, null, 'daserste.de', 'Loading EPG…'],
    ['while the guide loads, before any name match', true, null, null, 'Loading EPG…'],
    ['a loaded guide with the channel', false, guideWith('daserste.de'), 'daserste.de', 'Tagesschau'],
    ['a reload keeps showing the loaded guide', true, guideWith('daserste.de'), 'daserste.de', 'Tagesschau'],
    ['a loaded guide without the channel', false, guideWith('zdf.de'), 'daserste.de', "EPG loaded, but no programmes for this channel's tvg-id."],
    ['no tvg-id', false, guideWith('zdf.de'), null, 'No EPG for this channel. Open the EPG page and use "Map channels" to point it at an EPG entry.'],
    ['a load that settled without a guide', false, null, 'daserste.de', 'No EPG available.'],
  ])('%s', async (_name, loading, guide, tvgId, want) => {
    record = guide;
    const { p, text } = panel({ value: loading });
    await p.show(channel(tvgId));
    expect(text()).toContain(want);
  });

  it('says "loading" until the load settles, then what it found', async () => {
    const loading = { value: true };
    const { p, text } = panel(loading);
    await p.show(channel('daserste.de'));
    expect(text()).toBe('Loading EPG…');
    loading.value = false;
    record = guideWith('daserste.de');
    p.refreshM3u();
    await vi.waitFor(() => expect(text()).toContain('Tagesschau'));
  });

  it('says its message and the expand switch again after a switch to German', async () => {
    const { p, text } = panel({ value: true });
    const button = document.getElementById('x')!;
    bindGuideExpandToggle(document.getElementById('epg')!, button, null);
    await p.show(channel('daserste.de'));
    expect([text(), button.textContent]).toEqual(['Loading EPG…', 'Show full guide']);
    await setLocale('de');
    p.relabel();
    expect([text(), button.textContent]).toEqual(['EPG wird geladen …', 'Ganze Programmübersicht zeigen']);
  });
});
