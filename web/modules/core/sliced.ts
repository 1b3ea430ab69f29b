// Long passes over a large catalogue written once as steps: a generator that yields at points
// where it may pause. Small inputs run them to the end at once; large ones run in slices of a
// few milliseconds so the page keeps drawing frames in between.

export type Steps<R> = Generator<void, R, void>;

/** How many items a loop handles between two pause points. */
export const STEP_ITEMS = 512;

export const yieldToPage = () => new Promise<void>((r) => setTimeout(r, 0));

/** Runs the steps to the end in one piece. */
export function runSteps<R>(steps: Steps<R>): R {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/**
 * Runs the steps in slices of about `sliceMs`, giving the page a turn between slices. Resolves
 * to null when `cancelled` says nobody waits for the answer any more.
 */
export async function runStepsSliced<R>(
  steps: Steps<R>,
  { sliceMs = 8, cancelled = () => false }: { sliceMs?: number; cancelled?: () => boolean } = {},
): Promise<R | null> {
  let until = performance.now() + sliceMs;
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
    if (performance.now() < until) continue;
    await yieldToPage();
    if (cancelled()) {
      steps.return(undefined as never);
      return null;
    }
    until = performance.now() + sliceMs;
  }
}

/**
 * A stable sort in place, in steps: runs of `STEP_ITEMS` sorted natively, then merged pairwise,
 * pausing every `STEP_ITEMS` items moved. Short arrays are sorted at once.
 */
export function* sortSteps<T>(items: T[], cmp: (a: T, b: T) => number): Steps<T[]> {
  const n = items.length;
  if (n <= STEP_ITEMS * 4) {
    items.sort(cmp);
    return items;
  }
  for (let i = 0; i < n; i += STEP_ITEMS) {
    const run = items.slice(i, i + STEP_ITEMS).sort(cmp);
    for (let k = 0; k < run.length; k++) items[i + k] = run[k];
    yield;
  }
  let from = items;
  let to: T[] = new Array(n);
  let moved = 0;
  for (let width = STEP_ITEMS; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(lo + width, n);
      const hi = Math.min(lo + 2 * width, n);
      let a = lo;
      let b = mid;
      for (let k = lo; k < hi; k++) {
        // Ties take the left run first: stable.
        to[k] = a < mid && (b >= hi || cmp(from[a], from[b]) <= 0) ? from[a++] : from[b++];
        if (++moved % STEP_ITEMS === 0) yield;
      }
    }
    [from, to] = [to, from];
  }
  if (from !== items) for (let k = 0; k < n; k++) items[k] = from[k];
  return items;
}
