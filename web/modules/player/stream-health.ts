// The page's small memory of its last playback sessions: what played, and what happened while it
// did (buffering, stalls, variant switches, dropped frames, errors, recoveries, fallbacks). The
// stream health dialog shows it and copies it; nothing leaves page memory.

import { redactSecrets } from '../core/log';
import { PLAYER_FALLBACK_EVENT, on } from '../core/events';

export type HealthKind =
  | 'start'
  | 'playing'
  | 'waiting'
  | 'stalled'
  | 'variant'
  | 'dropped'
  | 'error'
  | 'recover'
  | 'fallback'
  | 'giveup'
  | 'end';

export const HEALTH_KINDS: readonly HealthKind[] = Object.freeze([
  'start', 'playing', 'waiting', 'stalled', 'variant', 'dropped', 'error', 'recover', 'fallback', 'giveup', 'end',
]);

export interface HealthEntry {
  at: number;
  kind: HealthKind;
  detail: string;
  count: number;
}

export interface HealthSession {
  id: number;
  seq: number | null;
  startedAt: number;
  endedAt: number | null;
  label: string;
  kind: string;
  backend: string;
  engine: string | null;
  entries: HealthEntry[];
}

export interface HealthSummary {
  variants: number;
  stalls: number;
  waits: number;
  errors: number;
  droppedFrames: number;
  durationMs: number;
}

export const MAX_HEALTH_SESSIONS = 8;
export const MAX_HEALTH_ENTRIES = 200;
export const HEALTH_MERGE_MS = 2000;

let sessions: HealthSession[] = []; // oldest first
let active: HealthSession | null = null;
let nextId = 1;
let now: () => number = () => Date.now();

type Listener = () => void;
const listeners = new Set<Listener>();
let notifyQueued = false;

// Listeners hear once per tick however many changes came in it.
function changed(): void {
  if (notifyQueued) return;
  notifyQueued = true;
  queueMicrotask(() => {
    notifyQueued = false;
    for (const fn of [...listeners]) {
      try {
        fn();
      } catch {
        // one listener never breaks the others
      }
    }
  });
}

function copy(s: HealthSession): HealthSession {
  return { ...s, entries: s.entries.map((e) => ({ ...e })) };
}

export function beginHealthSession(o: { label: string; kind: string; backend: string; engine?: string | null; seq?: number | null }): HealthSession {
  if (active) endHealthSession();
  const s: HealthSession = {
    id: nextId++,
    seq: o.seq ?? null,
    startedAt: now(),
    endedAt: null,
    label: redactSecrets(o.label),
    kind: o.kind,
    backend: o.backend,
    engine: o.engine ?? null,
    entries: [],
  };
  sessions.push(s);
  while (sessions.length > MAX_HEALTH_SESSIONS) sessions.shift();
  active = s;
  record(s, 'start', '');
  return copy(s);
}

function record(s: HealthSession, kind: HealthKind, detail: string): void {
  const at = now();
  const last = s.entries[s.entries.length - 1];
  if (last && last.kind === kind && last.detail === detail && at - last.at <= HEALTH_MERGE_MS) {
    last.at = at;
    last.count += 1;
  } else {
    s.entries.push({ at, kind, detail, count: 1 });
    while (s.entries.length > MAX_HEALTH_ENTRIES) s.entries.shift();
  }
  changed();
}

/** Adds an entry to the running session; without one nothing is kept. */
export function recordHealth(kind: HealthKind, detail: unknown = ''): void {
  if (!active) return;
  record(active, kind, redactSecrets(detail));
}

export function endHealthSession(reason?: string): void {
  const s = active;
  if (!s) return;
  if (reason) record(s, 'end', redactSecrets(reason));
  s.endedAt = now();
  active = null;
  changed();
}

/** Copies of the kept sessions, newest first. */
export function listHealthSessions(): HealthSession[] {
  return sessions.map(copy).reverse();
}

export function hasActiveHealthSession(): boolean {
  return active !== null;
}

export function subscribeHealth(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function summarizeHealthSession(s: HealthSession): HealthSummary {
  const sum: HealthSummary = { variants: 0, stalls: 0, waits: 0, errors: 0, droppedFrames: 0, durationMs: 0 };
  for (const e of s.entries) {
    if (e.kind === 'variant') sum.variants += e.count;
    else if (e.kind === 'stalled') sum.stalls += e.count;
    else if (e.kind === 'waiting') sum.waits += e.count;
    else if (e.kind === 'error' || e.kind === 'giveup') sum.errors += e.count;
    else if (e.kind === 'dropped') {
      const n = Number(e.detail);
      sum.droppedFrames += e.detail.trim() !== '' && Number.isFinite(n) ? n * e.count : e.count;
    }
  }
  sum.durationMs = Math.max(0, (s.endedAt ?? now()) - s.startedAt);
  return sum;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "+m:ss"-style offset of `at` from `start`: "+00:07", "+12:05", "+1:02:03". */
export function formatHealthOffset(at: number, start: number): string {
  const total = Math.max(0, Math.floor((at - start) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `+${h}:${two(m)}:${two(s)}` : `+${two(m)}:${two(s)}`;
}

// A back-end the page asked for that could not run is part of the session's story.
if (typeof document !== 'undefined') {
  on(PLAYER_FALLBACK_EVENT, (d) => {
    recordHealth('fallback', `${d?.requested || '?'} -> ${d?.used || '?'}`);
  });
}

/** Test seam: forgets every session and sets the clock. */
export function resetHealthForTests(clock: () => number = () => Date.now()): void {
  sessions = [];
  active = null;
  nextId = 1;
  now = clock;
}
