// Where a TV view's programme lines come from, and keeping them current: the provider's short
// guide asked channel by channel as lines come on screen, or the XMLTV guide (whole, or for now
// and next only) loaded once and refreshed. When a provider's short guide is given up the view
// moves to the XMLTV guide in place. One per view mount and playlist.

import { EPG_OFFSET_EVENT, on, TV_EPG_SOURCE_CHANGED_EVENT } from '../core/events';
import { log } from '../core/log';
import type { LiveChannel } from '../catalog/catalog-records';
import { advanceNowNext, getChannelSchedule, getNowNextForChannel, getProgrammesSync, loadProgrammes, nowNextChangesAt } from '../epg/epg-data';
import type { EpgProgramme } from '../epg/epg-xmltv';
import {
  chooseTvEpgSource,
  getShortEpgCache,
  shortEpgToGuideRows,
  tvCredsView,
  type NowNextRecord,
  type ShortEpgProgramme,
  type TvEpgSource,
} from '../player/tv-playback';
import type { Creds } from '../playlists/playlist-entry';
import { liteGuideWindow, LITE_GUIDE_REFRESH_MS } from '../ui/motion';
import { matchable } from './livetv-guide';

/** The guide counts as loaded after this at the latest: lines fill in as it arrives. */
export const GUIDE_WAIT_MS = 4000;
/** Short-guide requests wait for the focus to settle, and go only for lines still shown. */
export const ASK_DEBOUNCE_MS = 60;
/** A channel's short-guide lines are asked again after this (the cache answers from memory). */
export const LINES_FRESH_MS = 60_000;
const LINES_KEPT = 256;

export type Line = Pick<EpgProgramme, 'title' | 'start' | 'stop'>;
export interface Lines {
  current: Line | null;
  next: Line | null;
}

const NO_LINES: Lines = { current: null, next: null };

export function linesOfRecord(r: NowNextRecord | null | undefined): Lines {
  if (!r) return NO_LINES;
  const line = (p: { title: string; start: number; stop: number } | null) => (p ? { title: p.title, start: p.start, stop: p.stop } : null);
  return { current: line(r.current), next: line(r.next) };
}

/** Lines brought to `nowMs`: an ended programme gives way to the next one once that has begun. */
export function linesAt(l: Lines, nowMs: number): Lines {
  const on = (p: Line | null) => !!p && p.start <= nowMs && nowMs < p.stop;
  const current = on(l.current) ? l.current : on(l.next) ? l.next : null;
  const next = l.next && l.next.start > nowMs ? l.next : null;
  return { current, next };
}

/** The short guide's programmes still on or to come: it offers nothing past, so nothing to replay. */
export function upcomingRows(list: readonly ShortEpgProgramme[] | null | undefined, nowMs: number): EpgProgramme[] {
  return shortEpgToGuideRows((list ?? []).filter((p) => p.stop > nowMs));
}

/** Rows from a now-and-next record, for a provider that answers no programme table. */
function rowsOfRecord(r: NowNextRecord | null): EpgProgramme[] {
  const rows = [r?.current, r?.next].filter((p): p is NonNullable<typeof p> => !!p);
  return rows.map((p) => ({ start: p.start, stop: p.stop, title: p.title, desc: '', rawStart: p.start, rawStop: p.stop }));
}

export interface TvGuideSourceOptions {
  playlistId: string;
  creds: Creds;
  /** Told when lines changed: one channel's (with its id), or all of them and the schedules. */
  onChange(channelId?: number): void;
  /** Whether a channel's line is still on screen; asked before its short guide is requested. */
  shows?(channelId: number): boolean;
  /** Repaints every so often (the running programme's progress, what follows it); 0 for never. */
  refreshMs?: number;
  /** Prefix of this view's log lines. */
  logTag: string;
}

export function createTvGuideSource(o: TvGuideSourceOptions) {
  const pid = o.playlistId;
  const credsView = tvCredsView(pid, o.creds);
  let mode: TvEpgSource = chooseTvEpgSource(credsView);
  let loaded = mode === 'short-epg';
  let closed = false;
  let loadSeq = 0;
  const lines = new Map<number, { lines: Lines; at: number }>();
  const asking = new Set<number>();
  const pending = new Set<number>();
  let askTimer: ReturnType<typeof setTimeout> | undefined;
  let waitTimer: ReturnType<typeof setTimeout> | undefined;
  const offs: (() => void)[] = [];

  function flush(): void {
    askTimer = undefined;
    const ids = [...pending];
    pending.clear();
    if (closed || mode !== 'short-epg') return;
    for (const id of ids) {
      if (asking.has(id) || (o.shows && !o.shows(id))) continue;
      asking.add(id);
      const asked = mode;
      void getShortEpgCache()
        .getNowNext(credsView, id)
        .catch(() => null)
        .then((r) => {
          asking.delete(id);
          if (closed || mode !== asked) return;
          lines.delete(id);
          lines.set(id, { lines: linesOfRecord(r), at: Date.now() });
          while (lines.size > LINES_KEPT) lines.delete(lines.keys().next().value!);
          o.onChange(id);
        });
    }
  }

  function ask(id: number): void {
    pending.add(id);
    clearTimeout(askTimer);
    askTimer = setTimeout(flush, ASK_DEBOUNCE_MS);
  }

  /** What is on a channel now and next, from what is known at once; missing lines are asked for. */
  function nowNext(c: LiveChannel, now = Date.now()): Lines {
    if (mode !== 'short-epg') return getNowNextForChannel(getProgrammesSync(pid)?.programmes ?? null, matchable(c), pid, now);
    const kept = lines.get(c.id);
    const ended = !!kept?.lines.current && kept.lines.current.stop <= now;
    if (!asking.has(c.id) && (!kept || ended || now - kept.at >= LINES_FRESH_MS)) ask(c.id);
    return kept ? linesAt(kept.lines, now) : NO_LINES;
  }

  /** A channel's programmes for the guide column. */
  async function schedule(c: LiveChannel): Promise<EpgProgramme[]> {
    if (mode !== 'short-epg') return getChannelSchedule(pid, matchable(c));
    const cache = getShortEpgCache();
    const list = await cache.getProgrammes(credsView, c.id);
    if (list) return upcomingRows(list, Date.now());
    return rowsOfRecord(await cache.getNowNext(credsView, c.id));
  }

  async function load(force = false): Promise<void> {
    if (closed) return;
    if (mode === 'short-epg') {
      loaded = true;
      return;
    }
    const my = ++loadSeq;
    clearTimeout(waitTimer);
    waitTimer = setTimeout(() => {
      if (closed || loaded) return;
      loaded = true;
      o.onChange();
    }, GUIDE_WAIT_MS);
    try {
      await loadProgrammes(pid, o.creds, { window: liteGuideWindow(), epgMode: mode === 'xmltv-full' ? 'full' : 'now-next', force });
    } catch (e) {
      log.warn(`${o.logTag} guide load failed:`, e instanceof Error ? e.message : String(e));
    }
    if (closed || my !== loadSeq) return;
    clearTimeout(waitTimer);
    loaded = true;
    o.onChange();
  }

  // A now-next guide holds one programme and the next: once one of them is over it is moved on.
  function tick(): void {
    if (mode === 'xmltv-now-next') {
      const record = getProgrammesSync(pid);
      if (record?.epgMode === 'now-next' && nowNextChangesAt(record) <= Date.now()) {
        void advanceNowNext(pid, o.creds).catch((e) => log.warn(`${o.logTag} guide update failed:`, e instanceof Error ? e.message : String(e)));
      }
    }
    o.onChange();
  }

  const ticker = o.refreshMs ? setInterval(tick, o.refreshMs) : undefined;
  const reloader = setInterval(() => {
    if (mode === 'xmltv-now-next') void load(true);
  }, LITE_GUIDE_REFRESH_MS);
  offs.push(
    on(EPG_OFFSET_EVENT, (d) => {
      if (mode !== 'short-epg' && (!d?.playlistId || d.playlistId === pid)) void load(true);
    }),
    on(TV_EPG_SOURCE_CHANGED_EVENT, (d) => {
      if (d?.playlistId !== pid || mode === d.source) return;
      mode = d.source;
      lines.clear();
      pending.clear();
      loaded = false;
      o.onChange();
      void load();
    }),
  );

  return {
    get mode(): TvEpgSource {
      return mode;
    },
    /** Loaded, or waited for long enough: the guide column stops saying it is loading. */
    loaded: () => loaded,
    load,
    nowNext,
    schedule,
    destroy(): void {
      closed = true;
      clearTimeout(askTimer);
      clearTimeout(waitTimer);
      clearInterval(ticker);
      clearInterval(reloader);
      for (const off of offs) off();
    },
  };
}

export type TvGuideSource = ReturnType<typeof createTvGuideSource>;
