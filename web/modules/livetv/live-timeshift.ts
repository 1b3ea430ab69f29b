// Replay and timeshift on the Live TV page: a past programme or any moment of a channel's archive
// played on the supervisor's player, a timeline that maps the player's position to wall-clock
// time, the stream followed across segment and programme ends, seeks that leave the buffer
// remounted, keyboard seeking, the replay strip and the timeshift chip, and the way back to live.

import { translate, uiLocale } from '../../i18n/i18n';
import { catchupArchiveDays, catchupSeekProfile, hasCatchup, isInCatchupWindow, XC_SEEK_PROFILE, type CatchupSeekProfile } from './catchup';
import {
  catchupMimeForKind,
  clampTimeshiftSeek,
  computeCatchupTimeline,
  DAY_MS,
  decideResumeAfterPause,
  decideTimeshiftRecovery,
  liveEdgeLagMs,
  resolveCatchupSource as pageResolveCatchupSource,
  type CatchupSourceChannel,
  type CatchupWindow,
} from './tv-cast-catchup';
import { planTimeshiftSeek, replayStripText, seekKeyDelta, type ReplayKind } from './live-timeshift-rules';
import { formatClock } from '../core/format';
import { createLogger } from '../core/log';
import { getPlayerBackend } from '../stores/app-settings';
import { showToast } from '../ui/toast';
import type { LivePlayback, LivePlaySession, LiveReplayHooks } from './live-playback';
import type { PlayerHandle } from '../player/player-runtime';
import type { Creds } from '../playlists/playlist-entry';

const log = createLogger('livetv');

export interface TimeshiftClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

const realClock: TimeshiftClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
};

export interface TimeshiftChannel extends CatchupSourceChannel {
  name: string;
  logo?: string | null;
  unresolved?: boolean;
  isRadio?: boolean;
  userAgent?: string | null;
  referer?: string | null;
}

export interface GuideProgramme extends CatchupWindow {
  title?: string;
  catchupId?: string | null;
}

export interface CatchupSession {
  kind: ReplayKind;
  channelId: string;
  channelName: string;
  title: string;
  startUtcMs: number;
  stopUtcMs: number;
  mountedStartUtcMs: number;
  timelineStartUtcMs: number;
  timelineStopUtcMs: number | null;
  timelineOffsetSeconds: number;
  catchupId: string | null;
  profile: CatchupSeekProfile;
  /** The supervisor's play session that carries it. */
  playSeq: number;
}

export interface PlayCatchupOptions {
  startUtcMs: number;
  stopUtcMs: number;
  seekSeconds?: number;
  kind?: ReplayKind;
  timelineStartUtcMs?: number | null;
  timelineStopUtcMs?: number | null;
  title?: string;
  catchupId?: string | null;
  isRetryContinuation?: boolean;
  preserveSeekRemountBudget?: boolean;
}

export interface LiveTimeshiftOptions {
  /** The player wrapper: the chip and the live-edge marks go on it. */
  container: HTMLElement;
  /** The "current" strip, painted as the replay strip during a replay. */
  strip: HTMLElement | null;
  playback(): LivePlayback | null;
  playlistId(): string;
  /** The connection the archive of a channel is asked on. */
  creds(channel: TimeshiftChannel): Promise<Creds | null>;
  /** The channel tuned now (live or replayed). */
  currentChannel(): TimeshiftChannel | null;
  channelById(id: string): TimeshiftChannel | null;
  /** The guide's programme of a channel running at an absolute time. */
  programmeAt(channel: TimeshiftChannel, t: number): GuideProgramme | null;
  /** Tunes the channel live (reason "user"). */
  tuneLive(channel: TimeshiftChannel): void;
  /** A replay was mounted: mark the channel as playing, remember it, show its guide. */
  replayStarted(channel: TimeshiftChannel): void;
  resolveSource?: typeof pageResolveCatchupSource;
  clock?: TimeshiftClock;
}

const MAX_AUTO_CONTINUATIONS = 2;
const MAX_SEEK_REMOUNTS = 3;
const GRACE_MS = 1500;
const SAME_END_MS = 1500;
const PROGRAMME_END_SLACK_MS = 10_000;
const NEXT_PROGRAMME_PROBE_MS = 1000;
const PENDING_SEEK_MS = 800;
const TICK_MS = 1000;
const TICKER_END_MS = 2000;
const CHIP_EVERY_MS = 1000;
const CHIP_NEAR_LIVE_MS = 15_000;
const CHIP_SHOWN_MS = 3000;
const IGNORE_PAUSE_MS = 500;
const INITIAL_SEEK_MIN_S = 0.05;
const BUFFER_BEFORE_S = 1;
const BUFFER_AFTER_S = 2;

const CHIP = 'livetv-timeshift-chip';

function bufferedRange(el: HTMLMediaElement, t: number, before: number, after: number): boolean {
  for (let i = 0; i < el.buffered.length; i++) {
    if (t >= el.buffered.start(i) - before && t <= el.buffered.end(i) + after) return true;
  }
  return false;
}

function bufferedEndAt(el: HTMLMediaElement): number | null {
  const t = el.currentTime;
  for (let i = 0; i < el.buffered.length; i++) if (el.buffered.start(i) <= t + 0.5 && el.buffered.end(i) >= t) return el.buffered.end(i);
  return null;
}

export function createLiveTimeshift(o: LiveTimeshiftOptions) {
  const clock = o.clock ?? realClock;
  const resolveSource = o.resolveSource ?? pageResolveCatchupSource;
  const hhmm = (ms: number) => new Date(ms).toLocaleTimeString(uiLocale(), { hour: '2-digit', minute: '2-digit' });

  let replay: CatchupSession | null = null;
  let tuneSeq = 0;
  let continuations = 0;
  let seekRemounts = 0;
  let strikes = 0;
  let lastEndAbs: number | null = null;
  let pendingTarget: number | null = null;
  let pendingTimer: unknown = null;
  let pauseMarker: { atLive: boolean; absUtcMs: number } | null = null;
  let ignorePausesUntil = 0;
  let graceUntil = 0;
  let ticker: unknown = null;
  let lastChipAt = 0;
  let chip: HTMLElement | null = null;
  let chipShownUntil = 0;
  let chipHide: unknown = null;

  const now = () => clock.now();
  const handle = (): PlayerHandle | null => o.playback()?.handle() ?? null;
  const media = () => handle()?.getMediaElement() ?? null;
  const channelOf = (r: CatchupSession) => o.channelById(r.channelId);

  function absPosition(): number {
    const el = media();
    return replay ? replay.timelineStartUtcMs + (el ? el.currentTime : 0) * 1000 : now();
  }

  function profileOf(ch: TimeshiftChannel): CatchupSeekProfile {
    if (replay && replay.channelId === String(ch.id)) return replay.profile;
    return ch.url ? catchupSeekProfile(ch) : { ...XC_SEEK_PROFILE };
  }

  function failToast(kind: ReplayKind) {
    showToast({ variant: 'error', title: translate(kind === 'timeshift' ? 'timeshift.jumpFailed' : 'catchup.failed') });
  }

  // ---- the timeshift chip -------------------------------------------------------------------

  function removeChip() {
    if (chipHide !== null) clock.clearTimeout(chipHide);
    chipHide = null;
    chip?.remove();
    chip = null;
  }

  function chipElement(): HTMLElement {
    if (chip?.isConnected) return chip;
    chip = document.createElement('div');
    chip.className = CHIP;
    chip.setAttribute('aria-live', 'polite');
    o.container.appendChild(chip);
    return chip;
  }

  function paintChipVisibility() {
    if (!chip) return;
    chip.hidden = pendingTarget === null && now() >= chipShownUntil;
  }

  function revealChip() {
    chipShownUntil = now() + CHIP_SHOWN_MS;
    paintChipVisibility();
    if (chipHide !== null) clock.clearTimeout(chipHide);
    chipHide = clock.setTimeout(() => {
      chipHide = null;
      paintChipVisibility();
    }, CHIP_SHOWN_MS);
  }
  for (const type of ['pointermove', 'pointerdown', 'wheel', 'keydown']) o.container.addEventListener(type, revealChip, { passive: true });

  function paintChipLines(lines: string[], kind: 'seeking' | 'behind') {
    const c = chipElement();
    c.dataset.kind = kind;
    c.replaceChildren(
      ...lines.map((text, i) => {
        const line = document.createElement('span');
        line.className = i === 0 ? `${CHIP}__time` : `${CHIP}__behind`;
        line.textContent = text;
        return line;
      }),
    );
    paintChipVisibility();
  }

  function paintPending() {
    if (pendingTarget === null) return;
    paintChipLines([translate('timeshift.seekingTo', { time: hhmm(pendingTarget) })], 'seeking');
  }

  function chipOnTime() {
    if (!replay || pendingTarget !== null) return;
    const t = now();
    if (t - lastChipAt < CHIP_EVERY_MS) return;
    lastChipAt = t;
    const pos = absPosition();
    const behind = t - pos;
    if (behind < CHIP_NEAR_LIVE_MS) return removeChip();
    paintChipLines([hhmm(pos), translate('timeshift.behindLive', { time: formatClock(behind / 1000) })], 'behind');
  }

  // ---- the replay strip ---------------------------------------------------------------------

  function paintStrip() {
    const strip = o.strip;
    const r = replay;
    if (!strip || !r) return;
    const ch = channelOf(r);
    const badge = document.createElement('span');
    badge.className = 'status-badge status-badge--catchup livetv-replay__badge';
    badge.textContent = translate('catchup.badge');
    const text = document.createElement('span');
    text.className = 'livetv-replay__title';
    text.textContent = replayStripText(r, hhmm);
    const back = document.createElement('button');
    back.type = 'button';
    back.className = 'btn livetv-replay__live';
    back.textContent = translate('catchup.backToLive');
    back.addEventListener('click', () => {
      if (ch) backToLive(ch);
    });
    const row = document.createElement('div');
    row.className = 'livetv-replay';
    row.append(badge, text, back);
    strip.replaceChildren(row);
    strip.dataset.replay = 'true';
    strip.dataset.channelId = r.channelId;
    strip.dataset.replayKind = r.kind;
  }

  // ---- the live-edge ticker -----------------------------------------------------------------

  function stopTicker() {
    if (ticker !== null) clock.clearInterval(ticker);
    ticker = null;
    delete o.container.dataset.timeshiftFullSpan;
    o.container.style.removeProperty('--xt-live-edge');
  }

  function startTicker() {
    stopTicker();
    const r = replay;
    if (!r || r.timelineStopUtcMs === null) return;
    const stop = r.timelineStopUtcMs;
    o.container.dataset.timeshiftFullSpan = 'true';
    const tick = () => {
      if (replay !== r) return stopTicker();
      const t = now();
      const span = stop - r.timelineStartUtcMs;
      const edge = span <= 0 ? 1 : Math.min(1, Math.max(0, (t - r.timelineStartUtcMs) / span));
      o.container.style.setProperty('--xt-live-edge', String(edge));
      const pos = absPosition();
      if (pos < stop - TICKER_END_MS) return;
      const ch = channelOf(r);
      const next = ch ? o.programmeAt(ch, stop + NEXT_PROGRAMME_PROBE_MS) : null;
      if (!ch || !next) return;
      stopTicker();
      const asTimeline = next.stopUtcMs > t + TICKER_END_MS;
      void playCatchup(ch, {
        kind: 'timeshift',
        startUtcMs: pos,
        stopUtcMs: t,
        timelineStartUtcMs: asTimeline ? next.startUtcMs : undefined,
        timelineStopUtcMs: asTimeline ? next.stopUtcMs : undefined,
        title: next.title ?? '',
      }).then((ok) => {
        if (!ok && replay === r) backToLive(ch);
      });
    };
    tick();
    ticker = clock.setInterval(tick, TICK_MS);
  }

  // ---- ending a replay ----------------------------------------------------------------------

  function clearPending() {
    if (pendingTimer !== null) clock.clearTimeout(pendingTimer);
    pendingTimer = null;
    pendingTarget = null;
  }

  /** Every tune ends the replay with its ticker, interceptor and counters. */
  function endReplay() {
    tuneSeq++;
    replay = null;
    stopTicker();
    removeChip();
    clearPending();
    pauseMarker = null;
    continuations = seekRemounts = strikes = 0;
    lastEndAbs = null;
    ignorePausesUntil = now() + IGNORE_PAUSE_MS;
    // The strip's content is the tune's to paint; only the replay's marks go.
    if (o.strip) {
      delete o.strip.dataset.replay;
      delete o.strip.dataset.replayKind;
    }
  }

  function backToLive(ch: TimeshiftChannel): void {
    removeChip();
    const current = o.currentChannel();
    if (!replay && current && String(current.id) === String(ch.id)) return;
    o.tuneLive(ch);
  }

  // ---- playCatchup --------------------------------------------------------------------------

  async function playCatchup(ch: TimeshiftChannel, p: PlayCatchupOptions): Promise<boolean> {
    if (!o.strip || !ch || !o.playlistId()) return false;
    if (ch.unresolved) {
      showToast({
        variant: 'error',
        title: translate('stream.error.cantPlay', { channel: ch.name }),
        description: translate('stream.error.checkConnection'),
      });
      return false;
    }
    if (!hasCatchup(ch)) {
      showToast({ variant: 'error', title: translate('catchup.notAvailable') });
      o.tuneLive(ch);
      return false;
    }
    const kind: ReplayKind = p.kind ?? 'programme';
    const { startUtcMs: start, stopUtcMs: stop } = p;
    if (!(Number.isFinite(start) && Number.isFinite(stop) && stop > start)) return false;
    const explicitStart = typeof p.timelineStartUtcMs === 'number' && Number.isFinite(p.timelineStartUtcMs);
    const timelineStart = explicitStart ? (p.timelineStartUtcMs as number) : start;
    const atStart = o.programmeAt(ch, start);
    const catchupId = p.catchupId ?? atStart?.catchupId ?? null;
    const title = p.title || (kind === 'timeshift' ? atStart?.title ?? '' : '');

    const seq = ++tuneSeq;
    const pb = o.playback();
    if (!pb) return false;
    const backend = getPlayerBackend();
    if (backend === 'mpv' || backend === 'vlc') {
      failToast(kind);
      return false;
    }
    const id = String(ch.id);
    if (!replay || replay.channelId !== id) {
      lastEndAbs = null;
      strikes = 0;
    }
    if (!p.isRetryContinuation) continuations = 0;
    if (!p.preserveSeekRemountBudget) seekRemounts = 0;
    pb.showTuning(ch, 'replay');

    const pid = o.playlistId();
    const creds = await o.creds(ch);
    if (seq !== tuneSeq) return false;
    const source = await resolveSource(pid, creds, { channel: ch, startUtcMs: start, stopUtcMs: stop, catchupId });
    if (seq !== tuneSeq) return false;
    if (!source) {
      pb.hideTuning();
      failToast(kind);
      return false;
    }
    const nowMs = now();
    const tl = computeCatchupTimeline({
      kind,
      startUtcMs: start,
      stopUtcMs: stop,
      effectiveStartUtcMs: source.effectiveStartUtcMs,
      timelineStartUtcMs: timelineStart,
      timelineStartUtcMsWasExplicit: explicitStart,
      timelineStopUtcMsOverride: typeof p.timelineStopUtcMs === 'number' ? p.timelineStopUtcMs : null,
      profileTerminates: source.profile.terminates,
      timeshiftAnchorWindow: kind === 'timeshift' ? atStart : null,
      seekSeconds: p.seekSeconds ?? 0,
      nowUtcMs: nowMs,
    });
    const next: Omit<CatchupSession, 'playSeq'> = {
      kind,
      channelId: id,
      channelName: ch.name,
      title,
      startUtcMs: start,
      stopUtcMs: stop,
      mountedStartUtcMs: tl.mountedStartUtcMs,
      timelineStartUtcMs: tl.timelineStartUtcMs,
      timelineStopUtcMs: tl.timelineStopUtcMs,
      timelineOffsetSeconds: tl.timelineOffsetSeconds,
      catchupId,
      profile: source.profile,
    };
    const initial = tl.initialPositionSeconds;
    log.info('replay', { streamId: id, kind, start, stop, offset: tl.timelineOffsetSeconds, span: tl.timelineSpanSeconds, initial });
    const mounted = await pb.playReplay(ch, {
      src: source.src,
      mime: catchupMimeForKind(source.kindHint),
      durationSeconds: tl.timelineSpanSeconds,
      timelineOffsetSeconds: tl.timelineOffsetSeconds,
      prepare: (h, s) => {
        if (seq !== tuneSeq) return;
        clearPending();
        pauseMarker = null;
        removeChip();
        replay = { ...next, playSeq: s.seq };
        ignorePausesUntil = now() + IGNORE_PAUSE_MS;
        graceUntil = now() + GRACE_MS;
        if (initial > INITIAL_SEEK_MIN_S) {
          h.one('loadedmetadata', () => {
            if (replay?.playSeq !== s.seq) return;
            graceUntil = now() + GRACE_MS;
            h.currentTime(initial);
          });
        }
      },
    });
    if (seq !== tuneSeq) return false;
    if (!mounted) {
      pb.hideTuning();
      return false;
    }
    o.replayStarted(ch);
    paintStrip();
    startTicker();
    return true;
  }

  function startTimeshift(ch: TimeshiftChannel, from: number, to: number, extra: Partial<PlayCatchupOptions> = {}) {
    return playCatchup(ch, { kind: 'timeshift', startUtcMs: from, stopUtcMs: to, title: o.programmeAt(ch, from)?.title ?? '', ...extra });
  }

  // ---- segment ends -------------------------------------------------------------------------

  function onEnded(s: LivePlaySession, h: PlayerHandle) {
    const r = replay;
    if (!r || r.playSeq !== s.seq) return;
    const ch = channelOf(r);
    if (!ch) return;
    const el = h.getMediaElement();
    const duration = Number.isFinite(el.duration) && el.duration > 0 ? el.duration : el.currentTime;
    const segmentSeconds = Number.isFinite(el.duration) ? Math.max(0, el.duration - r.timelineOffsetSeconds) : 0;
    const endAbs = r.timelineStartUtcMs + duration * 1000;
    const t = now();
    log.info('replay segment ended', { streamId: r.channelId, segmentSeconds, endAbs, strikes });
    // The continuation added nothing: the archive has no more to give.
    if (lastEndAbs !== null && Math.abs(endAbs - lastEndAbs) < SAME_END_MS) {
      lastEndAbs = null;
      return backToLive(ch);
    }
    lastEndAbs = endAbs;
    if (r.kind === 'programme' && endAbs >= r.stopUtcMs - PROGRAMME_END_SLACK_MS) {
      const following = o.programmeAt(ch, r.stopUtcMs + NEXT_PROGRAMME_PROBE_MS);
      if (following && t - following.startUtcMs > liveEdgeLagMs(r.profile) && isInCatchupWindow(ch, following.startUtcMs, t)) {
        void playCatchup(ch, {
          kind: 'programme',
          startUtcMs: following.startUtcMs,
          stopUtcMs: following.stopUtcMs,
          title: following.title ?? '',
          catchupId: following.catchupId ?? null,
        });
        return;
      }
      return backToLive(ch);
    }
    const d = decideTimeshiftRecovery({ segmentSeconds, currentAbsUtcMs: endAbs, nowUtcMs: t, programme: o.programmeAt(ch, endAbs), strikes, profile: r.profile });
    strikes = d.action === 'live' ? 0 : d.strikes;
    if (d.action === 'live') return backToLive(ch);
    if (r.kind === 'programme' && endAbs < r.stopUtcMs - PROGRAMME_END_SLACK_MS) {
      void playCatchup(ch, {
        kind: 'programme',
        startUtcMs: endAbs,
        stopUtcMs: r.stopUtcMs,
        timelineStartUtcMs: r.timelineStartUtcMs,
        timelineStopUtcMs: r.timelineStopUtcMs,
        title: r.title,
        catchupId: r.catchupId,
      });
      return;
    }
    void startTimeshift(ch, endAbs, d.nextStopUtcMs);
  }

  // ---- continuation after errors and stalls -------------------------------------------------

  function continueReplay(s: LivePlaySession, automatic: boolean): boolean {
    const r = replay;
    if (!r || r.channelId !== s.streamId) return false;
    const ch = channelOf(r);
    if (!ch) return false;
    if (automatic) {
      if (continuations >= MAX_AUTO_CONTINUATIONS) return false;
      continuations += 1;
    } else continuations = 0;
    const at = Math.min(r.stopUtcMs - 1000, Math.max(r.startUtcMs, absPosition()));
    log.info('replay continues after a failure', { streamId: r.channelId, automatic, at });
    void playCatchup(ch, {
      kind: r.kind,
      startUtcMs: at,
      stopUtcMs: r.stopUtcMs,
      timelineStartUtcMs: r.timelineStartUtcMs,
      timelineStopUtcMs: r.timelineStopUtcMs,
      title: r.title,
      catchupId: r.catchupId,
      isRetryContinuation: true,
    });
    return true;
  }

  // ---- seeks ----------------------------------------------------------------------------------

  function onSeeking(s: LivePlaySession, h: PlayerHandle) {
    const r = replay;
    if (!r || r.playSeq !== s.seq || now() < graceUntil) return;
    const el = h.getMediaElement();
    // Until the first data is buffered the engine places the element itself.
    if (el.readyState < 1 || !el.buffered.length) return;
    const t = el.currentTime;
    if (bufferedRange(el, t, BUFFER_BEFORE_S, BUFFER_AFTER_S)) return;
    graceUntil = now() + GRACE_MS;
    if (seekRemounts >= MAX_SEEK_REMOUNTS) {
      log.warn('seek left the buffer once too often - parking at the buffer end', { streamId: r.channelId });
      // Parked, not playing on: a "playing" from the buffer's tail would take the panel away again.
      ignorePausesUntil = now() + IGNORE_PAUSE_MS;
      h.pause();
      if (el.buffered.length) el.currentTime = Math.max(0, el.buffered.end(el.buffered.length - 1) - 1);
      o.playback()?.showFailurePanel(s);
      return;
    }
    seekRemounts += 1;
    void seekTimeshift(r.timelineStartUtcMs + t * 1000, { viaSeekInterceptor: true });
  }

  async function seekTimeshift(targetUtcMs: number, f: { forceRemount?: boolean; viaSeekInterceptor?: boolean } = {}): Promise<void> {
    const ch = (replay && channelOf(replay)) || o.currentChannel();
    if (!ch) return;
    const sameReplay = replay && replay.channelId === String(ch.id) ? replay : null;
    const profile = profileOf(ch);
    const t = now();
    const el = media();
    const plan = planTimeshiftSeek({
      targetUtcMs,
      nowUtcMs: t,
      positionUtcMs: absPosition(),
      replay: sameReplay ? { kind: sameReplay.kind, stopUtcMs: sameReplay.stopUtcMs } : null,
      profile,
      archiveDays: catchupArchiveDays(ch),
      forceRemount: f.forceRemount,
      inBuffer: (abs) => !!el && !!sameReplay && bufferedRange(el, (abs - sameReplay.timelineStartUtcMs) / 1000, BUFFER_BEFORE_S, BUFFER_BEFORE_S),
      programmeAt: (at) => o.programmeAt(ch, at),
    });
    log.info('timeshift seek', { streamId: String(ch.id), target: targetUtcMs, action: plan.action });
    switch (plan.action) {
      case 'none':
        return;
      case 'live':
        return backToLive(ch);
      case 'buffer':
        graceUntil = now() + GRACE_MS;
        if (el && sameReplay) el.currentTime = (plan.targetUtcMs - sameReplay.timelineStartUtcMs) / 1000;
        return;
      case 'programme': {
        const r = sameReplay!;
        await playCatchup(ch, {
          kind: 'programme',
          startUtcMs: plan.targetUtcMs,
          stopUtcMs: r.stopUtcMs,
          timelineStartUtcMs: r.timelineStartUtcMs,
          timelineStopUtcMs: r.timelineStopUtcMs,
          title: r.title,
          catchupId: r.catchupId,
          preserveSeekRemountBudget: !!f.viaSeekInterceptor,
        });
        return;
      }
      case 'timeshift':
        await startTimeshift(ch, plan.targetUtcMs, plan.stopUtcMs, { preserveSeekRemountBudget: !!f.viaSeekInterceptor });
    }
  }

  /** "j"/"l" and the media rewind and fast-forward keys; true when the key was taken. */
  function handleKey(e: KeyboardEvent): boolean {
    const delta = seekKeyDelta(e.key);
    if (!delta) return false;
    const ch = (replay && channelOf(replay)) || o.currentChannel();
    if (!ch || (!replay && !hasCatchup(ch))) return false;
    if (o.playback()?.externalActive()) return false;
    e.preventDefault();
    // Forward from live has nowhere to go.
    if (delta > 0 && !replay && pendingTarget === null) return true;
    const t = now();
    pendingTarget = clampTimeshiftSeek(pendingTarget, absPosition(), delta, {
      nowUtcMs: t,
      catchupWindowMs: catchupArchiveDays(ch) * DAY_MS,
      profile: profileOf(ch),
    });
    paintPending();
    if (pendingTimer !== null) clock.clearTimeout(pendingTimer);
    pendingTimer = clock.setTimeout(() => {
      pendingTimer = null;
      const target = pendingTarget;
      pendingTarget = null;
      paintChipVisibility();
      if (!replay) removeChip();
      if (target !== null) void seekTimeshift(target);
    }, PENDING_SEEK_MS);
    return true;
  }

  // ---- pause and resume -----------------------------------------------------------------------

  function onPause(s: LivePlaySession, el: HTMLMediaElement) {
    if (!s.started || el.ended || now() < ignorePausesUntil) return;
    if (replay && replay.playSeq !== s.seq) return;
    pauseMarker = { atLive: !replay, absUtcMs: replay ? absPosition() : now() };
  }

  function onPlay(s: LivePlaySession, el: HTMLMediaElement) {
    const m = pauseMarker;
    if (!m) return;
    pauseMarker = null;
    const ch = (replay && channelOf(replay)) || o.channelById(s.streamId);
    if (!ch) return;
    const bufferedEnd = replay ? bufferedEndAt(el) : null;
    const decision = decideResumeAfterPause({
      pausedAbsUtcMs: m.absUtcMs,
      nowUtcMs: now(),
      bufferedEndAbsUtcMs: replay && bufferedEnd !== null ? replay.timelineStartUtcMs + bufferedEnd * 1000 : null,
      wasLive: m.atLive,
      archiveCapable: hasCatchup(ch),
      profile: hasCatchup(ch) ? profileOf(ch) : null,
    });
    log.info('resume after pause', { streamId: String(ch.id), decision, pausedAt: m.absUtcMs, atLive: m.atLive });
    if (decision === 'reseek') void seekTimeshift(m.absUtcMs, { forceRemount: true });
    else if (decision === 'live') o.tuneLive(ch);
  }

  const hooks: LiveReplayHooks = {
    onTune: endReplay,
    continueReplay,
    healthy: () => {
      continuations = 0;
      seekRemounts = 0;
    },
    media(type, s, h) {
      const el = h.getMediaElement();
      if (type === 'pause') return onPause(s, el);
      if (type === 'play') return onPlay(s, el);
      if (!replay || replay.playSeq !== s.seq) return;
      if (type === 'timeupdate') return chipOnTime();
      if (type === 'seeking') return onSeeking(s, h);
      if (type === 'ended') return onEnded(s, h);
    },
  };

  return {
    hooks,
    playCatchup,
    seekTimeshift,
    backToLive,
    handleKey,
    /** The replay that plays now; null while live. */
    session: (): CatchupSession | null => replay,
    /** Texts of the strip again, in the language of the moment. */
    relabel: () => paintStrip(),
  };
}

export type LiveTimeshift = ReturnType<typeof createLiveTimeshift>;
