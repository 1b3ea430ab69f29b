import { describe, expect, it, vi } from 'vitest';
import en from '../../../web/i18n/en.json';
import {
  accountHealth,
  createPlaylistRow,
  editHref,
  healthLines,
  healthSnapshot,
  providerHealth,
  relativeAge,
  replaceRows,
  rowSubtitle,
  setFullDiagnostic,
  statusText,
  type SnapshotSources,
} from '../../../web/modules/playlists/playlist-rows';
import type { PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';
import type { NetRequestRecord } from '../../../web/modules/provider/net-log';
import type { TransportStats } from '../../../web/modules/provider/provider-fetch';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const NOW = Date.UTC(2026, 5, 1, 12, 0);
const t = (key: string, params?: Record<string, unknown>) =>
  String((en as unknown as Record<string, string>)[key]).replace(/\{(\w+)\}/g, (_, k) => String(params?.[k]));
const date = (ms: number) => `D${ms}`;
const opts = { t, locale: 'en-US', formatDate: date };

const NO_STATS: TransportStats = { lastSuccessAt: 0, lastFailureAt: 0, lastError: '', successes: 0, failures: 0, lastStatus: 0 };

function sources(over: Partial<SnapshotSources> = {}): SnapshotSources {
  return {
    userInfo: () => null,
    cached: () => null,
    guide: () => null,
    stats: () => NO_STATS,
    requests: () => [],
    now: () => NOW,
    ...over,
  };
}

const lineOf = (lines: ReturnType<typeof healthLines>, key: string) => lines.find((l) => l.key === `settings.health.${key}`);
const account = (user: Record<string, unknown>) => ({ user_info: user });

describe('relative age', () => {
  it.each([
    [null, '-'],
    [NOW + MIN, '-'],
    [NOW, 'just now'],
    [NOW - 59_999, 'just now'],
    [NOW - MIN, '1m ago'],
    [NOW - 59 * MIN - 59_999, '59m ago'],
    [NOW - HOUR, '1h ago'],
    [NOW - DAY + 1, '23h ago'],
    [NOW - DAY, '1d ago'],
    [NOW - 49 * HOUR, '2d ago'],
  ])('of %j', (at, text) => {
    expect(relativeAge(at, NOW, t)).toBe(text);
  });

  it('makes the status line', () => {
    expect(statusText(null, NOW, t)).toBe('Not loaded yet');
    expect(statusText(NOW - 3 * HOUR, NOW, t)).toBe('Updated 3h ago');
  });
});

describe('account status', () => {
  it.each([
    ['no account answer', null, 'unknown'],
    ['an answer without user_info', { server_info: {} }, 'unknown'],
    ['"Active"', account({ status: 'Active' }), 'active'],
    ['"ACTIVE" with a later expiry', account({ status: 'ACTIVE', exp_date: String((NOW + DAY) / 1000) }), 'active'],
    ['"Active" with a past expiry', account({ status: 'Active', exp_date: String((NOW - MIN) / 1000) }), 'expired'],
    ['"Banned"', account({ status: 'Banned' }), 'inactive'],
    ['an empty status', account({ status: '' }), 'unknown'],
    ['no status', account({}), 'unknown'],
  ])('%s', (_, info, status) => {
    expect(accountHealth(info, NOW).status).toBe(status);
  });

  it('reads connections only when the answer has them, and counts whole days to the expiry', () => {
    expect(accountHealth(account({ max_connections: '2', exp_date: String((NOW + 3 * DAY + HOUR) / 1000) }), NOW)).toEqual({
      status: 'unknown',
      activeConnections: null,
      maxConnections: 2,
      expDateMs: NOW + 3 * DAY + HOUR,
      daysUntilExpiry: 3,
    });
    const a = accountHealth(account({ active_cons: 0, max_connections: '0', exp_date: String((NOW - HOUR) / 1000) }), NOW);
    expect([a.activeConnections, a.maxConnections, a.daysUntilExpiry]).toEqual([0, null, -1]);
  });
});

describe('health lines and their tones', () => {
  const lines = (info: unknown) => healthLines(healthSnapshot('p1', sources({ userInfo: () => info })), opts);

  it.each([
    ['expiry in 3 days', { status: 'Active', exp_date: String((NOW + 3 * DAY + HOUR) / 1000) }, 'expiry', `in 3d (D${NOW + 3 * DAY + HOUR})`, 'warning'],
    ['expiry in 7 days', { status: 'Active', exp_date: String((NOW + 7 * DAY + HOUR) / 1000) }, 'expiry', `in 7d (D${NOW + 7 * DAY + HOUR})`, 'warning'],
    ['expiry in 8 days', { status: 'Active', exp_date: String((NOW + 8 * DAY + HOUR) / 1000) }, 'expiry', `in 8d (D${NOW + 8 * DAY + HOUR})`, 'good'],
    ['expired yesterday', { status: 'Active', exp_date: String((NOW - DAY + HOUR) / 1000) }, 'expiry', `expired (D${NOW - DAY + HOUR})`, 'bad'],
    ['expired yesterday', { status: 'Active', exp_date: String((NOW - DAY + HOUR) / 1000) }, 'account', 'Expired', 'bad'],
    ['no expiry', { status: 'Active' }, 'expiry', '-', 'neutral'],
    ['an active account', { status: 'Active' }, 'account', 'Active', 'good'],
    ['a disabled account', { status: 'Disabled' }, 'account', 'Inactive', 'warning'],
    ['no status', {}, 'account', 'Unknown', 'neutral'],
    ['2 of 2 connections', { active_cons: '2', max_connections: '2' }, 'connections', '2 / 2', 'warning'],
    ['3 of 2 connections', { active_cons: 3, max_connections: '2' }, 'connections', '3 / 2', 'warning'],
    ['1 of 2 connections', { active_cons: '1', max_connections: '2' }, 'connections', '1 / 2', 'good'],
    ['no active count', { max_connections: '2' }, 'connections', '-', 'neutral'],
    ['no maximum', { active_cons: '1' }, 'connections', '-', 'neutral'],
  ])('%s: %s', (_, user, key, value, tone) => {
    expect(lineOf(lines(account(user)), key)).toMatchObject({ value, tone });
  });

  it('shows "-" for every catalogue line and the guide as unmeasured before the first load', () => {
    const all = lines(null);
    for (const key of ['live', 'vod', 'series']) expect(lineOf(all, key)).toMatchObject({ value: '-', tone: 'neutral' });
    expect(lineOf(all, 'epg')).toMatchObject({ value: '-', tone: 'unmeasured', tooltip: en['settings.health.helper'] });
    expect(lineOf(all, 'provider')).toMatchObject({ value: '-', tone: 'unmeasured' });
    expect(lineOf(all, 'lastError')).toBeUndefined();
  });

  it('counts the cached lists (live falls back to the M3U list) and the guide channels with programmes', () => {
    const rows: Record<string, unknown> = {
      m3u: { data: Array(1234).fill({}), fetchedAt: NOW - 5 * MIN, age: 5 * MIN, stale: false },
      vod: { data: { not: 'a list' }, fetchedAt: NOW - 2 * HOUR, age: 2 * HOUR, stale: false },
    };
    const snap = healthSnapshot(
      'p1',
      sources({
        cached: (_id, kind) => (rows[kind] as never) ?? null,
        guide: () => ({ fetchedAt: NOW - 3 * DAY, programmes: new Map([['a', [{}]], ['b', []], ['c', [{}, {}]]]) }),
      }),
    );
    const all = healthLines(snap, opts);
    expect(lineOf(all, 'live')).toMatchObject({ value: '1,234 · 5m ago', tone: 'good' });
    expect(lineOf(all, 'vod')).toMatchObject({ value: '- · 2h ago', tone: 'good' });
    expect(lineOf(all, 'series')).toMatchObject({ value: '-', tone: 'neutral' });
    expect(lineOf(all, 'epg')).toMatchObject({ value: '2 · 3d ago', tone: 'good' });
  });

  const stats = (s: Partial<TransportStats>): TransportStats => ({ ...NO_STATS, ...s });
  it.each([
    ['successes only', stats({ successes: 4, lastSuccessAt: NOW - 2 * MIN }), '4 ok · 0 fail · Last success 2m ago', 'good'],
    ['a failure after the last success', stats({ successes: 4, failures: 1, lastSuccessAt: NOW - 2 * MIN, lastFailureAt: NOW - MIN, lastError: 'x' }), '4 ok · 1 fail · Last success 2m ago', 'warning'],
    ['a success after the last failure', stats({ successes: 4, failures: 1, lastSuccessAt: NOW - MIN, lastFailureAt: NOW - 2 * MIN, lastError: 'x' }), '4 ok · 1 fail · Last success 1m ago', 'good'],
    ['failures only', stats({ failures: 2, lastFailureAt: NOW - MIN, lastError: 'x' }), '0 ok · 2 fail · Last success -', 'warning'],
  ])('provider: %s', (_, s, value, tone) => {
    expect(lineOf(healthLines(healthSnapshot('p1', sources({ stats: () => s })), opts), 'provider')).toMatchObject({ value, tone });
  });

  it('shows the last error with its credentials masked, in the bad tone, only after a failure', () => {
    const error = 'error sending request for url (http://bob:hunter2@10.0.0.1/player_api.php?username=bob&password=hunter2&action=x): refused';
    const failing = stats({ failures: 1, lastFailureAt: NOW, lastError: error });
    const line = lineOf(healthLines(healthSnapshot('p1', sources({ stats: () => failing })), opts), 'lastError');
    expect(line?.tone).toBe('bad');
    expect(line?.value).not.toMatch(/hunter2|bob/);
    expect(line?.value).toContain('password=***');
    expect(line?.value).toContain('refused');
    const healed = stats({ successes: 1, lastSuccessAt: NOW, lastError: error });
    expect(lineOf(healthLines(healthSnapshot('p1', sources({ stats: () => healed })), opts), 'lastError')).toBeUndefined();
  });
});

describe('provider figures from the request log', () => {
  const rec = (startedAt: number, endedAt: number, extra: Partial<NetRequestRecord> = {}): NetRequestRecord => ({
    method: 'GET', url: 'http://x/', kind: 'api', startedAt, endedAt, transport: 'native-http', ...extra,
  });

  it('is used when the page figures are empty; aborted requests do not count', () => {
    const log = [
      rec(NOW - 10 * MIN, NOW - 9 * MIN, { status: 200 }),
      rec(NOW - 8 * MIN, NOW - 7 * MIN, { error: 'TypeError: first' }),
      rec(NOW - 6 * MIN, NOW - 5 * MIN, { status: 200 }),
      rec(NOW - 4 * MIN, NOW - 3 * MIN, { error: 'TypeError: second' }),
      rec(NOW - 2 * MIN, NOW - MIN, { outcome: 'aborted' }),
    ];
    expect(providerHealth(NO_STATS, log)).toEqual({
      lastSuccessAt: NOW - 5 * MIN,
      lastFailureAt: NOW - 3 * MIN,
      lastError: 'TypeError: second',
      successes: 2,
      failures: 2,
    });
  });

  it('is not read when the page figures hold a request', () => {
    const s = { ...NO_STATS, successes: 1, lastSuccessAt: NOW };
    expect(providerHealth(s, [rec(NOW, NOW, { error: 'e' })])).toMatchObject({ successes: 1, failures: 0, lastFailureAt: null });
  });
});

const entry = (over: Partial<PlaylistEntry>): PlaylistEntry =>
  ({ _id: 'id 1', type: 'm3u', title: 'T', addedAt: 0, epgUrl: '', additionalEpgUrls: [], disableProviderEpg: false, ...over }) as PlaylistEntry;

describe('row texts and links', () => {
  it.each([
    ['an M3U URL with credentials', entry({ url: 'http://u:pw@h.example/get.php?username=alice&password=s3cret&token=abc&type=m3u' }), 'http://***@h.example/get.php?username=***&password=***&token=***&type=m3u'],
    ['an Xtream server and user', entry({ type: 'xtream', serverUrl: 'http://h.example:8080', username: 'alice' }), 'http://h.example:8080 · alice'],
    ['a file', entry({ type: 'local-m3u', url: 'xt-local://1', sourceName: 'list.m3u' }), 'list.m3u'],
  ])('subtitle of %s', (_, e, text) => {
    expect(rowSubtitle(e)).toBe(text);
  });

  it.each([
    ['custom', '/playlist-editor?id=id%201'],
    ['xtream', '/login?edit=id%201'],
    ['m3u', '/login?edit=id%201'],
    ['local-m3u', '/login?edit=id%201'],
  ] as const)('a %s row edits at %s', (type, href) => {
    expect(editHref(entry({ type }))).toBe(href);
  });
});

describe('the row element', () => {
  it.each([
    ['xtream', 'XT', true],
    ['m3u', 'M3U', true],
    ['local-m3u', 'FILE', false],
    ['custom', 'CUST', false],
  ] as const)('a full %s row: badge %s, diagnostic %s', (type, badge, diagnostic) => {
    const row = createPlaylistRow({ entry: entry({ type, title: '<b>x</b>' }), isActive: true, density: 'full' });
    expect(row.querySelector('.pl-row__badge')?.textContent).toBe(badge);
    expect(row.querySelector('.pl-row__title')?.textContent).toBe('<b>x</b>');
    expect(row.querySelector('b')).toBeNull();
    expect(!!row.querySelector('[data-health-diagnostic]')).toBe(diagnostic);
    expect(row.querySelector('.pl-row__actions [data-row-edit]')).not.toBeNull();
    expect(row.querySelector('.pl-row__check')).not.toBeNull();
  });

  it('the full diagnostic fails with its reason until one is plugged in, and then shows its verdict redacted on failure', async () => {
    const row = createPlaylistRow({ entry: entry({ type: 'xtream' }), isActive: false, density: 'full' });
    document.body.append(row);
    const result = row.querySelector<HTMLElement>('[data-health-result]')!;
    row.querySelector<HTMLButtonElement>('[data-health-diagnostic]')!.click();
    await vi.waitFor(() => expect(result.dataset.state).toBe('failed'));
    expect(result.textContent).toBe(en['diagnostic.unavailable']);
    setFullDiagnostic(async () => {
      throw new Error('GET http://h/player_api.php?username=bob&password=hunter2 failed');
    });
    row.querySelector<HTMLButtonElement>('[data-health-diagnostic]')!.click();
    await vi.waitFor(() => expect(result.textContent).toContain('password=***'));
    expect(result.textContent).not.toContain('hunter2');
    row.remove();
  });

  it('a list drawn again keeps the rows that come out the same, with their focus, and swaps the changed one', () => {
    const list = document.createElement('ul');
    document.body.append(list);
    const a = entry({ _id: 'a', title: 'A' });
    const b = entry({ _id: 'b', title: 'B' });
    const draw = (bTitle: string) =>
      replaceRows(list, (open) => [a, { ...b, title: bTitle }].map((e) => createPlaylistRow({ entry: e, isActive: false, density: 'full', healthOpen: open.has(e._id) })));
    draw('B');
    const [rowA, rowB] = Array.from(list.children);
    rowA.querySelector<HTMLButtonElement>('[data-health-toggle]')!.click();
    const refresh = rowA.querySelector<HTMLButtonElement>('[data-health-refresh]')!;
    refresh.focus();
    draw('B renamed');
    expect(list.children[0]).toBe(rowA);
    expect(document.activeElement).toBe(refresh);
    expect(list.children[1]).not.toBe(rowB);
    expect(list.children[1].querySelector('.pl-row__title')?.textContent).toBe('B renamed');
    expect(list.children).toHaveLength(2);
    list.remove();
  });

  it('a compact row keeps edit, export and remove inside its health panel, which the toggle opens', () => {
    const row = createPlaylistRow({ entry: entry({}), isActive: false });
    expect(row.classList.contains('pl-row--compact')).toBe(true);
    expect(row.querySelector('.pl-row__actions [data-row-export]')).toBeNull();
    const panel = row.querySelector<HTMLElement>('.pl-health')!;
    expect(panel.id).toBe('playlist-health-id 1');
    expect(row.querySelector('[data-health-toggle]')?.getAttribute('aria-controls')).toBe(panel.id);
    expect(panel.querySelector('[data-row-export]')).not.toBeNull();
    expect(panel.hidden).toBe(true);
    row.querySelector<HTMLButtonElement>('[data-health-toggle]')!.click();
    expect(panel.hidden).toBe(false);
    expect(row.querySelector('[data-health-toggle]')?.getAttribute('aria-expanded')).toBe('true');
    expect(Array.from(panel.querySelectorAll<HTMLElement>('.pl-health__line'), (l) => l.dataset.line!.replace('settings.health.', ''))).toEqual([
      'account', 'connections', 'expiry', 'live', 'vod', 'series', 'epg', 'provider',
    ]);
  });
});
