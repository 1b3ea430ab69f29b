// The guide panel of the Live TV page: the loaded XMLTV guide for M3U channels, the provider's
// full guide for Xtream channels with catch-up and its short guide for the rest, rendered as past
// and upcoming entries with day separators.

import { getLocale, translate, uiLocale } from '../../i18n/i18n';
import { LOCALE_CHANGED_EVENT, on } from '../core/events';
import { catchupArchiveDays, hasCatchup } from './catchup';
import { displayedToUtcMs, effectiveTvgId, getChannelSchedule, getNowNextForChannel, getProgrammesSync, openProgrammeDialog, utcToDisplayedMs } from '../epg/epg-data';
import { decodeMaybeBase64 } from './tv-cast-catchup';
import { log } from '../core/log';
import { replayActions } from './livetv-replay';
import { playedEntry, selectGuideEntries, DAY_MS, type GuideEntry } from './livetv-filter';
import type { LiveChannel } from '../catalog/catalog-records';
import { xtreamApiFetch } from '../provider/xtream-api';

export { decodeMaybeBase64 };

export const FULL_GUIDE_TTL_MS = 900_000;
export const FULL_GUIDE_AHEAD_MS = 129_600_000;

/** A channel as the guide matches it: guide overrides are filed under the id as text. */
export const matchable = (ch: LiveChannel) => ({ id: String(ch.id), name: ch.name, tvgId: ch.tvgId ?? null, tvgShift: ch.tvgShift ?? null });

/** One provider guide listing as a panel entry; null for a bad or empty time span. */
export function listingToEntry(l: Record<string, unknown>): GuideEntry | null {
  const secs = (a: unknown, b: unknown) => {
    const n = Number(a ?? b);
    return Number.isFinite(n) ? n : NaN;
  };
  const parseTime = (ts: unknown, text: unknown) => {
    const n = secs(ts, undefined);
    if (Number.isFinite(n) && n > 0) return n * 1000;
    const d = typeof text === 'string' ? Date.parse(text.replace(' ', 'T') + 'Z') : NaN;
    return d;
  };
  const start = parseTime(l.start_timestamp, l.start);
  const stop = parseTime(l.stop_timestamp, l.end);
  if (!Number.isFinite(start) || !Number.isFinite(stop) || stop <= start) return null;
  const title = decodeMaybeBase64(l.title) || decodeMaybeBase64(l.title_raw) || translate('programme.untitled');
  const description = decodeMaybeBase64(l.description) || decodeMaybeBase64(l.description_raw) || null;
  const hasArchive = l.has_archive === undefined || l.has_archive === null ? null : String(l.has_archive) === '1';
  return { startUtcMs: start, stopUtcMs: stop, title, description, hasArchive };
}

const listings = (body: unknown): Record<string, unknown>[] => {
  const list = Array.isArray(body) ? body : (body as { epg_listings?: unknown } | null)?.epg_listings;
  return Array.isArray(list) ? (list as Record<string, unknown>[]) : [];
};

async function providerGuide(entryId: string, action: string, params: Record<string, string>): Promise<GuideEntry[]> {
  const res = await xtreamApiFetch(action, params, { entryId });
  if (!res.ok) throw new Error(`API ${res.status}`);
  return listings(JSON.parse(await res.text()))
    .map(listingToEntry)
    .filter((e): e is GuideEntry => !!e)
    .sort((a, b) => a.startUtcMs - b.startUtcMs);
}

const fullCache = new Map<string, { at: number; entries: GuideEntry[] }>();

export async function fetchXtreamFullEpg(entryId: string, ch: LiveChannel, now = Date.now()): Promise<GuideEntry[]> {
  const key = `${entryId}:${ch.id}`;
  const hit = fullCache.get(key);
  if (hit && now - hit.at < FULL_GUIDE_TTL_MS) return hit.entries;
  let entries: GuideEntry[] = [];
  try {
    entries = await providerGuide(entryId, 'get_simple_date_table', { stream_id: String(ch.id) });
    if (!entries.length) entries = await providerGuide(entryId, 'get_simple_data_table', { stream_id: String(ch.id) });
  } catch (e) {
    log.warn('[xt:livetv] fetchXtreamFullEpg failed:', e instanceof Error ? e.message : String(e));
    return [];
  }
  const from = now - catchupArchiveDays(ch) * DAY_MS;
  entries = entries.filter((e) => e.startUtcMs >= from && e.startUtcMs <= now + FULL_GUIDE_AHEAD_MS);
  for (const [k, v] of fullCache) if (now - v.at >= FULL_GUIDE_TTL_MS) fullCache.delete(k);
  fullCache.set(key, { at: now, entries });
  return entries;
}

/** A programme of a channel in UTC, as replay follows it. */
export interface GuideProgrammeAt {
  startUtcMs: number;
  stopUtcMs: number;
  title: string;
  catchupId: string | null;
}

/** The programme of a channel running at an absolute time: the loaded guide's (looked up in its
 * displayed time for an M3U channel), else the full guide read for the panel; null when neither
 * knows one. The catch-up id only comes from the loaded guide. */
export function guideProgrammeAt(playlistId: string, ch: LiveChannel, t: number, m3u: boolean): GuideProgrammeAt | null {
  const hours = Number(ch.tvgShift);
  const shiftMs = m3u && hours && Number.isFinite(hours) ? hours * 3_600_000 : 0;
  const toUtc = (x: number) => (m3u ? displayedToUtcMs(playlistId, x - shiftMs) : x);
  const guide = getProgrammesSync(playlistId);
  if (guide) {
    const shown = m3u ? utcToDisplayedMs(playlistId, t) + shiftMs : t;
    const p = getNowNextForChannel(guide.programmes, matchable(ch), playlistId, shown).current;
    if (p && p.start <= shown && shown < p.stop) {
      return { startUtcMs: toUtc(p.start), stopUtcMs: toUtc(p.stop), title: p.title, catchupId: p.catchupId ?? null };
    }
  }
  const full = fullCache.get(`${playlistId}:${ch.id}`)?.entries ?? [];
  const e = full.find((x) => x.startUtcMs <= t && t < x.stopUtcMs);
  return e ? { startUtcMs: e.startUtcMs, stopUtcMs: e.stopUtcMs, title: e.title, catchupId: null } : null;
}

// ---- the panel ----------------------------------------------------------------------------------

export interface GuidePanelOptions {
  list: HTMLElement;
  dayIndicator: HTMLElement | null;
  playlistId: () => string;
  isM3uChannel: (ch: LiveChannel) => boolean;
  currentId: () => number | null;
  /** The playlist's XMLTV guide is being loaded and no copy of it is in memory yet. */
  guideLoading: () => boolean;
  /** The UTC start of the replay that plays now; null while live. */
  replayStart: () => number | null;
  onWatch: (ch: LiveChannel) => void;
  onReplay: (ch: LiveChannel, w: ReplayWindow) => void;
}

export interface ReplayWindow {
  startUtcMs: number;
  stopUtcMs: number;
  title: string;
  catchupId: string | null;
  kind: 'programme' | 'from-start';
}

const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(uiLocale(), { hour: '2-digit', minute: '2-digit' });

function dayLabel(ms: number, now: number): string {
  const day = (t: number) => {
    const d = new Date(t);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  };
  const diff = Math.round((day(ms) - day(now)) / DAY_MS);
  if (diff === 0) return translate('epg.today');
  if (diff === -1) return translate('epg.yesterday');
  if (diff === 1) return translate('epg.tomorrow');
  return new Date(ms).toLocaleDateString(getLocale(), { weekday: 'long', month: 'long', day: 'numeric' });
}

export function createGuidePanel(o: GuidePanelOptions) {
  let channel: LiveChannel | null = null;
  let daysShown = 1;
  let seq = 0;
  let entries: GuideEntry[] = [];
  let short = false;
  // Guide times of an M3U channel are shown moved by the guide offset and its tvg-shift; a replay
  // URL needs them back in UTC.
  let shiftMs = 0;
  let m3u = false;
  const toUtc = (t: number) => (m3u ? displayedToUtcMs(o.playlistId(), t - shiftMs) : t);
  const toDisplayed = (t: number) => (m3u ? utcToDisplayedMs(o.playlistId(), t) + shiftMs : t);

  // The message the panel shows instead of entries, by key, so a language switch can say it again.
  let shownMessage: string | null = null;
  const message = (key: string) => {
    shownMessage = key;
    const p = document.createElement('p');
    p.className = 'livetv-epg__message';
    p.textContent = translate(key);
    o.list.replaceChildren(p);
    if (o.dayIndicator) o.dayIndicator.textContent = '';
  };

  function render(scroll: boolean): void {
    if (!channel) return;
    shownMessage = null;
    const ch = channel;
    const now = Date.now();
    const catchupDays = !short && hasCatchup(ch) ? catchupArchiveDays(ch) : 0;
    const sel = selectGuideEntries(entries, now, { catchupDays, daysShown });
    const shown = [...sel.past, ...sel.upcoming];
    const replayAt = o.replayStart();
    const played = ch.id === o.currentId() ? playedEntry(shown, now, replayAt === null ? null : toDisplayed(replayAt)) : null;
    const out: HTMLElement[] = [];
    if (sel.canLoadEarlier) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn livetv-epg__earlier';
      b.textContent = translate('livetv.epgLoadEarlier');
      b.addEventListener('click', () => {
        const before = o.list.scrollHeight - o.list.scrollTop;
        daysShown += 1;
        render(false);
        o.list.scrollTop = o.list.scrollHeight - before;
        o.list.querySelector<HTMLElement>('.livetv-epg__earlier, .livetv-epg__entry')?.focus();
      });
      out.push(b);
    }
    let lastDay = '';
    for (const e of shown) {
      const label = dayLabel(e.startUtcMs, now);
      if (label !== lastDay) {
        const sep = document.createElement('div');
        sep.className = 'livetv-epg__day';
        sep.textContent = label;
        out.push(sep);
        lastDay = label;
      }
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'livetv-epg__entry';
      const running = e.startUtcMs <= now && now < e.stopUtcMs;
      if (running) item.dataset.running = 'true';
      item.dataset.start = String(toUtc(e.startUtcMs));
      if (e === played) item.setAttribute('aria-current', 'true');
      const t = document.createElement('span');
      t.className = 'livetv-epg__title';
      t.textContent = e.title;
      const time = document.createElement('span');
      time.className = 'livetv-epg__time';
      time.textContent = `${hhmm(e.startUtcMs)}–${hhmm(e.stopUtcMs)}`;
      item.append(time, t);
      if (e.description) {
        const d = document.createElement('span');
        d.className = 'livetv-epg__desc';
        d.textContent = e.description;
        item.append(d);
      }
      if (!short && e.stopUtcMs <= now && e.hasArchive !== false && catchupDays > 0) {
        const badge = document.createElement('span');
        badge.className = 'status-badge status-badge--catchup';
        badge.textContent = translate('catchup.badge');
        item.append(badge);
      }
      item.addEventListener('click', () => {
        const at = Date.now();
        const utc = { startUtcMs: toUtc(e.startUtcMs), stopUtcMs: toUtc(e.stopUtcMs), hasArchive: e.hasArchive ?? null };
        const can = replayActions(ch, utc, at);
        const replay = (kind: ReplayWindow['kind']) => () =>
          o.onReplay(ch, { startUtcMs: utc.startUtcMs, stopUtcMs: utc.stopUtcMs, title: e.title, catchupId: e.catchupId ?? null, kind });
        openProgrammeDialog({
          title: e.title,
          desc: e.description ?? '',
          start: e.startUtcMs,
          stop: e.stopUtcMs,
          channelName: ch.name,
          channelId: ch.id,
          onWatch: ch.id === o.currentId() && o.replayStart() === null ? undefined : () => o.onWatch(ch),
          onCatchup: can.replay ? replay('programme') : undefined,
          onWatchFromStart: can.fromStart ? replay('from-start') : undefined,
        });
      });
      out.push(item);
    }
    if (!shown.length) return message('livetv.guide.empty');
    o.list.replaceChildren(...out);
    o.list.dataset.channelId = String(ch.id);
    if (scroll) {
      const target =
        o.list.querySelector<HTMLElement>('[aria-current="true"]') ??
        o.list.querySelector<HTMLElement>('[data-running="true"]') ??
        o.list.querySelector<HTMLElement>('.livetv-epg__entry');
      if (target) o.list.scrollTop = Math.max(0, target.offsetTop - o.list.offsetTop - 8);
    }
    paintDay();
  }

  // The day of the last separator scrolled past the top of the list, else of the first entry.
  function paintDay(): void {
    if (!o.dayIndicator) return;
    const top = o.list.getBoundingClientRect().top;
    const days = [...o.list.querySelectorAll<HTMLElement>('.livetv-epg__day')];
    let label = days[0]?.textContent ?? '';
    for (const d of days) {
      if (d.getBoundingClientRect().top > top + 1) break;
      label = d.textContent ?? '';
    }
    o.dayIndicator.textContent = label;
  }
  let dayQueued = false;
  o.list.addEventListener(
    'scroll',
    () => {
      if (dayQueued) return;
      dayQueued = true;
      requestAnimationFrame(() => {
        dayQueued = false;
        paintDay();
      });
    },
    { passive: true },
  );

  /** The channel's entries from the XMLTV guide; false (with a message shown) when there are none. */
  async function fromXmltv(ch: LiveChannel, mine: number): Promise<boolean> {
    const pid = o.playlistId();
    const guide = getProgrammesSync(pid);
    // Until the load settles nothing is known: a match by name needs the guide too.
    if (!guide && o.guideLoading()) {
      message('livetv.guide.loading');
      return false;
    }
    const tvg = effectiveTvgId(matchable(ch), pid);
    if (!tvg) {
      message('livetv.guide.noTvgId');
      return false;
    }
    if (!guide) {
      message('livetv.guide.empty');
      return false;
    }
    const list = await getChannelSchedule(pid, matchable(ch));
    if (mine !== seq) return false;
    if (!list.length) {
      message('livetv.guide.noProgrammes');
      return false;
    }
    const hours = Number(ch.tvgShift);
    shiftMs = hours && Number.isFinite(hours) ? hours * 3_600_000 : 0;
    entries = list.map((p) => ({
      startUtcMs: p.start,
      stopUtcMs: p.stop,
      title: p.title,
      description: p.desc || null,
      hasArchive: null,
      catchupId: p.catchupId ?? null,
    }));
    short = false;
    return true;
  }

  async function show(ch: LiveChannel): Promise<void> {
    const mine = ++seq;
    const other = channel?.id !== ch.id;
    if (other) daysShown = 1;
    channel = ch;
    const pid = o.playlistId();
    o.list.dataset.channelId = String(ch.id);
    m3u = o.isM3uChannel(ch);
    shiftMs = 0;
    if (m3u) {
      // Another channel's entries must not stand under this one while its schedule is read.
      if (other && getProgrammesSync(pid)) message('livetv.guide.loading');
      if (await fromXmltv(ch, mine)) render(true);
      return;
    }
    if (hasCatchup(ch)) {
      message('livetv.guide.loadingFull');
      const full = await fetchXtreamFullEpg(pid, ch);
      if (mine !== seq) return;
      if (full.length) {
        entries = full;
        short = false;
        return render(true);
      }
    }
    message('livetv.guide.loading');
    try {
      const list = await providerGuide(pid, 'get_short_epg', { stream_id: String(ch.id), limit: '10' });
      if (mine !== seq) return;
      entries = list;
      short = true;
      if (!list.length) return message('livetv.guide.empty');
      render(true);
    } catch (e) {
      log.warn('[xt:livetv] short EPG failed:', e instanceof Error ? e.message : String(e));
      if (mine === seq) message('livetv.guide.failed');
    }
  }

  return {
    show,
    /** Repaints the panel of an M3U channel after the guide loaded, changed or failed to load. */
    refreshM3u(): void {
      if (!channel || !o.isM3uChannel(channel)) return;
      const mine = ++seq;
      void fromXmltv(channel, mine).then((ok) => {
        if (ok && mine === seq) render(false);
      });
    },
    /** Says what the panel shows again, in the language now active. */
    relabel(): void {
      if (!channel) return;
      if (shownMessage) message(shownMessage);
      else render(false);
    },
    get channelId() {
      return channel?.id ?? null;
    },
  };
}


// ---- narrow screens -----------------------------------------------------------------------------

export const EPG_LIST_EXPANDED_KEY = 'xt_epg_list_expanded';

/** On narrow screens a collapsed panel shows only the entry being played (the stylesheet hides
 * the rest); the toggle switches between that and the full guide and remembers the choice. */
export function bindGuideExpandToggle(panel: HTMLElement, button: HTMLElement, storage: Storage | null = safeStorage()): void {
  let expanded = storage?.getItem(EPG_LIST_EXPANDED_KEY) === '1';
  const paint = () => {
    panel.dataset.expanded = expanded ? '1' : '0';
    button.textContent = translate(expanded ? 'livetv.epgListCollapse' : 'livetv.epgListExpand');
    button.setAttribute('aria-expanded', String(expanded));
  };
  paint();
  on(LOCALE_CHANGED_EVENT, paint);
  button.addEventListener('click', () => {
    expanded = !expanded;
    try {
      storage?.setItem(EPG_LIST_EXPANDED_KEY, expanded ? '1' : '0');
    } catch {
      /* kept for this page only */
    }
    paint();
  });
}

function safeStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
