// The Add from website dialog with a fake sniffer, probe and custom-playlist dialog.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DIALOG_ID,
  openAddFromWebsiteDialog,
  shortName,
  shortenMiddle,
  type AddFromWebsiteDeps,
  type ProbeArgs,
} from '../../../web/modules/playlists/add-from-website-dialog';
import { classifyCandidate, type SniffCandidate, type SniffResult } from '../../../web/modules/playlists/stream-sniffer';
import type { PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';

const cand = (url: string, extra: Partial<SniffCandidate> = {}): SniffCandidate => ({
  url,
  ...classifyCandidate(url)!,
  userAgent: 'UA/1',
  referer: 'https://site.example/live',
  ...extra,
});

type ProbeReply = { status: number; contentType: string | null; body: string } | Error;

function fakeDeps(o: { result?: SniffResult | Error | Promise<SniffResult>; probe?: (a: ProbeArgs) => ProbeReply; saveFails?: boolean } = {}) {
  const probes: string[] = [];
  let sniffedUrl: string | null = null;
  const deps: AddFromWebsiteDeps = {
    sniffPage: vi.fn(async (url: string) => {
      sniffedUrl = url;
      const r = await o.result;
      if (r instanceof Error) throw r;
      return r ?? { candidates: [], drmSeen: false, favicon: null };
    }),
    stopSniffing: vi.fn(),
    saveSniffedStream: vi.fn(async (c: SniffCandidate, s: { title: string }) => {
      if (o.saveFails) throw new Error('store write failed');
      return { _id: 'e1', type: 'm3u', url: c.url, title: s.title } as PlaylistEntry;
    }),
    probeManifest: vi.fn(async (a: ProbeArgs) => {
      probes.push(a.url);
      const r = o.probe?.(a) ?? { status: 404, contentType: 'text/plain', body: '' };
      if (r instanceof Error) throw r;
      return r;
    }),
    addToCustomPlaylist: vi.fn(async () => true),
    addManyToCustomPlaylist: vi.fn(async () => true),
  };
  return { deps, probes, sniffed: () => sniffedUrl };
}

const dialog = () => document.getElementById(DIALOG_ID) as HTMLDialogElement;
const q = <T extends Element = HTMLElement>(sel: string) => dialog()?.querySelector<T>(sel) ?? null;
const rows = () => Array.from(dialog().querySelectorAll<HTMLElement>('[data-sniffer-index]'));
const chip = (i: number) => rows()[i].querySelector<HTMLElement>('.sniffer-dialog__quality')!;
const isMasterShown = (i: number) => !rows()[i].querySelector<HTMLElement>('.sniffer-dialog__badge--master')!.hidden;
const tick = () => new Promise((r) => setTimeout(r, 0));
const until = async (f: () => unknown) => {
  for (let i = 0; i < 500 && !f(); i++) await tick();
  expect(f()).toBeTruthy();
};

async function search(url: string) {
  q<HTMLInputElement>(`#${DIALOG_ID}-url`)!.value = url;
  q<HTMLButtonElement>('[data-sniffer-start]')!.click();
}

async function openWith(f: ReturnType<typeof fakeDeps>, url = 'https://site.example/live') {
  const closed = openAddFromWebsiteDialog(f.deps);
  await search(url);
  return closed;
}

afterEach(async () => {
  q<HTMLButtonElement>('[data-sniffer-cancel]')?.click();
  await tick();
  document.body.innerHTML = '';
});

describe('input', () => {
  it.each([['ftp://x'], [''], ['   '], ['http://']])('%j shows the invalid-URL error and searches nothing', async (typed) => {
    const f = fakeDeps();
    void openAddFromWebsiteDialog(f.deps);
    await search(typed);
    expect(q('.sniffer-dialog__error')?.textContent).toBe('Enter a valid page URL.');
    expect(q(`#${DIALOG_ID}-url`)?.getAttribute('aria-invalid')).toBe('true');
    expect(document.activeElement?.id).toBe(`${DIALOG_ID}-url`);
    expect(f.deps.sniffPage).not.toHaveBeenCalled();
  });

  it('an address without a scheme is searched over https', async () => {
    const f = fakeDeps();
    void openWith(f, '  Example.com/live?ch=2 ');
    await until(() => f.sniffed());
    expect(f.sniffed()).toBe('https://example.com/live?ch=2');
  });

  it('a second opening while open resolves at once and changes nothing', async () => {
    const f = fakeDeps();
    void openAddFromWebsiteDialog(f.deps);
    q<HTMLInputElement>(`#${DIALOG_ID}-url`)!.value = 'typed';
    await expect(openAddFromWebsiteDialog(f.deps)).resolves.toBeUndefined();
    expect(q<HTMLInputElement>(`#${DIALOG_ID}-url`)!.value).toBe('typed');
    expect(document.querySelectorAll(`#${DIALOG_ID}`)).toHaveLength(1);
  });
});

describe('search outcomes', () => {
  it.each([
    [new Error('Command sniff_page not found'), 'launch', "Couldn't open that page in the background. Wait a moment and try again."],
    [{ candidates: [], drmSeen: true, favicon: null }, 'drm', "That stream is DRM-protected and can't be extracted."],
    [{ candidates: [], drmSeen: false, favicon: null }, 'empty', 'No stream found on that page. It may need a login, use DRM, or start playback in a way we can\'t trigger.'],
  ])('%s ends in the %s view; Back returns to the typed page', async (result, reason, text) => {
    const f = fakeDeps({ result: result as SniffResult | Error });
    void openWith(f);
    await until(() => q(`[data-sniffer-failure="${reason}"]`));
    expect(q('[data-sniffer-failure]')!.textContent).toBe(text);
    q<HTMLButtonElement>('[data-sniffer-back]')!.click();
    expect(q<HTMLInputElement>(`#${DIALOG_ID}-url`)!.value).toBe('https://site.example/live');
  });

  it('closing during the search stops sniffing and ignores the late result', async () => {
    let answer!: (r: SniffResult) => void;
    const f = fakeDeps({ result: new Promise<SniffResult>((r) => (answer = r)) });
    const closed = openWith(f);
    await until(() => dialog().dataset.view === 'progress');
    expect(q('[role="status"]')!.textContent).toBe('Loading page…');
    dialog().dispatchEvent(new Event('cancel', { cancelable: true }));
    await closed;
    expect(f.deps.stopSniffing).toHaveBeenCalled();
    answer({ candidates: [cand('https://cdn.example/a.m3u8')], drmSeen: false, favicon: null });
    await tick();
    await tick();
    expect(dialog().open).toBe(false);
    expect(rows()).toHaveLength(0);
    expect(f.probes).toEqual([]);
  });
});

describe('probing', () => {
  const fiveHls = ['a', 'b', 'c', 'd', 'e'].map((n) => cand(`https://cdn${n}.example/live/${n}.m3u8`));

  it('probes exactly three rows when the results appear, and a fourth when the pointer is over it', async () => {
    const f = fakeDeps({ result: { candidates: fiveHls, drmSeen: false, favicon: null } });
    void openWith(f);
    await until(() => rows().length === 5);
    await tick();
    expect(f.probes).toEqual(fiveHls.slice(0, 3).map((c) => c.url));
    expect(vi.mocked(f.deps.probeManifest).mock.calls[0][0]).toEqual({
      url: fiveHls[0].url, userAgent: 'UA/1', referer: 'https://site.example/live', timeoutMs: 4000, maxBytes: 2_097_152,
    });
    rows()[3].dispatchEvent(new Event('pointerenter'));
    rows()[0].dispatchEvent(new Event('pointerenter'));
    await tick();
    expect(f.probes).toEqual(fiveHls.slice(0, 4).map((c) => c.url));
  });

  it('never probes a private, short-hex loopback or .local host, nor DASH', async () => {
    const list = [
      cand('http://192.168.1.10/live/a.m3u8'),
      cand('http://0x7f.1/live/b.m3u8'),
      cand('http://tv-box.local/live/c.m3u8'),
      cand('http://[::ffff:10.0.0.1]/d.m3u8'),
      cand('https://cdn.example/e.mpd'),
    ];
    const f = fakeDeps({ result: { candidates: list, drmSeen: false, favicon: null } });
    void openWith(f);
    await until(() => rows().length === 5);
    for (const r of rows()) {
      r.dispatchEvent(new Event('pointerenter'));
      r.querySelector<HTMLInputElement>('input')!.dispatchEvent(new Event('change'));
    }
    await tick();
    expect(f.probes).toEqual([]);
  });

  it.each([
    [{ status: 200, contentType: 'text/html; charset=utf-8', body: '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x720\nv.m3u8' }],
    [{ status: 500, contentType: null, body: '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x720\nv.m3u8' }],
    [new Error('BLOCKED:hostname resolves to a non-public address')],
  ])('a reply of %j leaves no label and the row is not probed again', async (reply) => {
    const f = fakeDeps({ result: { candidates: [cand('https://cdn.example/a.m3u8')], drmSeen: false, favicon: null }, probe: () => reply });
    void openWith(f);
    await until(() => f.probes.length === 1);
    await tick();
    expect(chip(0).hidden).toBe(true);
    rows()[0].dispatchEvent(new Event('pointerenter'));
    rows()[0].querySelector('button')!.dispatchEvent(new Event('focusin', { bubbles: true }));
    await tick();
    expect(f.probes).toHaveLength(1);
  });

  it('a master labels the rows of its variants and media, and is marked Recommended', async () => {
    const base = 'https://cdn.example/live/ch1';
    const list = [
      cand(`${base}/index.m3u8`),
      cand(`${base}/v/720.m3u8?token=zz`),
      cand(`${base}/audio-only.m3u8`),
      cand(`${base}/aud/en.m3u8`),
      cand(`${base}/aud/de.m3u8`),
    ];
    const master = `#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",LANGUAGE="und",NAME="English",URI="aud/en.m3u8"
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",LANGUAGE="de",NAME="Deutsch",URI="${base}/aud/de.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720
v/720.m3u8?token=abc
#EXT-X-STREAM-INF:BANDWIDTH=64000
audio-only.m3u8
`;
    const f = fakeDeps({
      result: { candidates: list, drmSeen: false, favicon: null },
      probe: (a) =>
        a.url === list[0].url
          ? { status: 200, contentType: 'application/vnd.apple.mpegurl', body: master }
          : { status: 200, contentType: null, body: '#EXTM3U\n#EXTINF:6,\ns.ts\n' },
    });
    void openWith(f);
    await until(() => rows().length === 5 && isMasterShown(0));
    await tick();
    expect(rows().map((_, i) => (chip(i).hidden ? null : chip(i).textContent))).toEqual([
      '720p · 2.8 Mbps',
      'Video · 720p · 2.8 Mbps',
      'Audio',
      'Audio · English',
      'Audio · DE',
    ]);
    expect(rows().map((_, i) => isMasterShown(i))).toEqual([true, false, false, false, false]);
    // The labelled rows are done; only the first three were probed automatically.
    for (const r of rows()) r.dispatchEvent(new Event('pointerenter'));
    await tick();
    expect(f.probes).toEqual(list.slice(0, 3).map((c) => c.url));
  });
});

describe('rows', () => {
  it.each([
    ['https://cdn.example/a/b/c/index.m3u8?x=1', 'c/index.m3u8'],
    ['https://cdn.example/index.m3u8', 'index.m3u8'],
    ['https://cdn.example:8443/', 'cdn.example:8443'],
    ['no url', 'no url'],
  ])('%s is named %s', (url, name) => {
    expect(shortName(url)).toBe(name);
  });

  it.each([
    ['abcdefghij', 5, 'ab…ij'],
    ['abcdefghij', 6, 'abc…ij'],
    ['abcdefghij', 10, 'abcdefghij'],
  ])('%s shortened to %d is %s', (text, n, out) => {
    expect(shortenMiddle(text, n)).toBe(out);
    expect(out.length).toBeLessThanOrEqual(n);
  });

  it('texts from outside reach the rows as text', async () => {
    const url = 'https://cdn.example/<img src=x onerror=alert(1)>/a.m3u8';
    const f = fakeDeps({ result: { candidates: [cand(url)], drmSeen: false, favicon: null } });
    void openWith(f);
    await until(() => rows().length === 1);
    expect(dialog().querySelector('img')).toBeNull();
    expect(rows()[0].querySelector('.sniffer-dialog__name')!.textContent).toBe(shortName(url));
  });
});

describe('saving and adding', () => {
  const two = [cand('https://cdn.example/live/one.m3u8'), cand('https://cdn.example/live/two.mpd', { userAgent: null, referer: null })];

  it('Save with an empty name uses the host, sends the page and favicon, and closes', async () => {
    const f = fakeDeps({ result: { candidates: two, drmSeen: false, favicon: 'https://site.example/icon.png' } });
    const closed = openWith(f);
    await until(() => rows().length === 2);
    rows()[0].querySelector<HTMLButtonElement>('[data-sniffer-row]')!.click();
    const name = q<HTMLInputElement>(`#${DIALOG_ID}-name`)!;
    expect(name.value).toBe('cdn.example');
    expect(document.activeElement).toBe(name);
    expect(q<HTMLImageElement>('.sniffer-dialog__favicon')!.alt).toBe('Site icon');
    name.value = '   ';
    q<HTMLButtonElement>('[data-sniffer-save]')!.click();
    await closed;
    expect(f.deps.saveSniffedStream).toHaveBeenCalledWith(two[0], {
      title: 'cdn.example', sourcePageUrl: 'https://site.example/live', favicon: 'https://site.example/icon.png',
    });
  });

  it('a failed save keeps the dialog open with Save enabled again', async () => {
    const f = fakeDeps({ result: { candidates: two, drmSeen: false, favicon: null }, saveFails: true });
    void openWith(f);
    await until(() => rows().length === 2);
    rows()[1].querySelector<HTMLButtonElement>('[data-sniffer-row]')!.click();
    expect(q('.sniffer-dialog__favicon')).toBeNull();
    const save = q<HTMLButtonElement>('[data-sniffer-save]')!;
    save.click();
    expect(save.disabled).toBe(true);
    await until(() => !save.disabled);
    expect(dialog().open).toBe(true);
    q<HTMLButtonElement>('[data-sniffer-back]')!.click();
    expect(rows()).toHaveLength(2);
  });

  it('one stream to a custom playlist as a direct source with the typed name', async () => {
    const f = fakeDeps({ result: { candidates: two, drmSeen: false, favicon: 'javascript:x' } });
    const closed = openWith(f);
    await until(() => rows().length === 2);
    rows()[1].querySelector<HTMLButtonElement>('[data-sniffer-row]')!.click();
    q<HTMLInputElement>(`#${DIALOG_ID}-name`)!.value = ' My DASH ';
    q<HTMLButtonElement>('[data-sniffer-to-custom]')!.click();
    await closed;
    expect(f.deps.addToCustomPlaylist).toHaveBeenCalledWith(
      { kind: 'direct', url: two[1].url, userAgent: null, referer: null, manifestType: 'mpd', drmScheme: null, licenseKey: null },
      { name: 'My DASH', logo: null },
    );
  });

  it('the selected rows go to a custom playlist in list order, the button counting them', async () => {
    const f = fakeDeps({ result: { candidates: two, drmSeen: false, favicon: 'https://site.example/i.png' } });
    const closed = openWith(f);
    await until(() => rows().length === 2);
    const add = q<HTMLButtonElement>('[data-sniffer-add-selected]')!;
    expect(add.hidden).toBe(true);
    const boxes = rows().map((r) => r.querySelector<HTMLInputElement>('input')!);
    expect(boxes[1].getAttribute('aria-label')).toBe('Select live/two.mpd');
    for (const b of [boxes[1], boxes[0]]) {
      b.checked = true;
      b.dispatchEvent(new Event('change'));
    }
    expect(add.hidden).toBe(false);
    expect(add.textContent).toBe('Add 2 to custom playlist');
    add.click();
    await closed;
    expect(vi.mocked(f.deps.addManyToCustomPlaylist).mock.calls[0][0].map((i) => [i.source.url, i.init])).toEqual([
      [two[0].url, { name: 'live/one.m3u8', logo: 'https://site.example/i.png' }],
      [two[1].url, { name: 'live/two.mpd', logo: 'https://site.example/i.png' }],
    ]);
  });

  it('a click on the backdrop closes', async () => {
    const f = fakeDeps();
    const closed = openAddFromWebsiteDialog(f.deps);
    dialog().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await closed;
    expect(dialog().open).toBe(false);
    expect(f.deps.stopSniffing).toHaveBeenCalled();
  });
});
