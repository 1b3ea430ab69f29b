// Transfer rates: per item and in total, smoothed so the chart does not jump with every chunk.

export const SAMPLE_MS = 500;
export const KEEP_SAMPLES = 240;
const MIN_GAP_S = 0.25;
const ITEM_WEIGHT = 0.35;
const AGGREGATE_WEIGHT = 0.25;

export interface ThroughputRecord {
  savedAt: number;
  aggregate: number[];
  ewma: number;
  rows: Record<string, number[]>;
}

interface Probe {
  bytes: number;
  at: number;
  rate: number | null;
}

const keep = (list: number[], v: number) => {
  list.push(v);
  if (list.length > KEEP_SAMPLES) list.splice(0, list.length - KEEP_SAMPLES);
};

export function createThroughput() {
  const probes = new Map<string, Probe>();
  let aggregate: number[] = [];
  let ewma = 0;
  let rows: Record<string, number[]> = {};

  return {
    /** One sample over the items downloading now (id → bytes done) at `now` (ms). */
    sample(active: ReadonlyMap<string, number>, now: number): void {
      for (const id of [...probes.keys()]) if (!active.has(id)) probes.delete(id);
      for (const id of Object.keys(rows)) if (!active.has(id)) delete rows[id];
      let sum = 0;
      for (const [id, bytes] of active) {
        const p = probes.get(id);
        if (!p) {
          probes.set(id, { bytes, at: now, rate: null });
          continue;
        }
        const seconds = (now - p.at) / 1000;
        if (seconds >= MIN_GAP_S) {
          const rate = Math.max(0, bytes - p.bytes) / seconds;
          p.rate = p.rate === null ? rate : (1 - ITEM_WEIGHT) * p.rate + ITEM_WEIGHT * rate;
          p.bytes = bytes;
          p.at = now;
        }
        if (p.rate !== null) {
          keep((rows[id] ??= []), p.rate);
          sum += p.rate;
        }
      }
      ewma = (1 - AGGREGATE_WEIGHT) * ewma + AGGREGATE_WEIGHT * sum;
      keep(aggregate, ewma);
    },
    /** Nothing downloads: the rate is 0; with an empty list the series go too. */
    stop(listEmpty: boolean): void {
      probes.clear();
      ewma = 0;
      if (listEmpty) {
        aggregate = [];
        rows = {};
      }
    },
    aggregateSamples: (): readonly number[] => aggregate,
    aggregateRate: (): number => ewma,
    itemSamples: (id: string): readonly number[] => rows[id] ?? [],
    itemRate: (id: string): number => probes.get(id)?.rate ?? 0,
    record: (now: number): ThroughputRecord => ({ savedAt: now, aggregate: [...aggregate], ewma, rows: structuredClone(rows) }),
    load(r: ThroughputRecord): void {
      aggregate = Array.isArray(r.aggregate) ? r.aggregate.filter(Number.isFinite).slice(-KEEP_SAMPLES) : [];
      ewma = Number.isFinite(r.ewma) ? r.ewma : 0;
      rows = {};
      for (const [id, list] of Object.entries(r.rows ?? {}))
        if (Array.isArray(list)) rows[id] = list.filter(Number.isFinite).slice(-KEEP_SAMPLES);
    },
  };
}
export type Throughput = ReturnType<typeof createThroughput>;

export function formatRate(bps: number): string {
  if (!Number.isFinite(bps) || bps <= 0) return '0 B/s';
  if (bps < 1024) return `${Math.round(bps)} B/s`;
  if (bps < 1048576) return `${(bps / 1024).toFixed(1)} KB/s`;
  return `${(bps / 1048576).toFixed(2)} MB/s`;
}

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1073741824).toFixed(2)} GB`;
}
