import { describe, expect, it } from 'vitest';
import { runSteps, runStepsSliced, sortSteps, STEP_ITEMS, type Steps } from '../../../web/modules/core/sliced';

describe('sortSteps', () => {
  // Sizes around the native cut-over and the run width, with many ties to show the order is stable.
  it.each([0, 1, STEP_ITEMS * 4, STEP_ITEMS * 4 + 1, STEP_ITEMS * 5 + 7, 20_000])('sorts %i items as a stable native sort does', (n) => {
    const items = Array.from({ length: n }, (_, i) => ({ key: (i * 7919) % 97, at: i }));
    const want = items.slice().sort((a, b) => a.key - b.key);
    const got = runSteps(sortSteps(items, (a, b) => a.key - b.key));
    expect(got).toBe(items);
    expect(got).toEqual(want);
  });

  it('pauses while it merges a large list', () => {
    let pauses = 0;
    const steps = sortSteps(Array.from({ length: 20_000 }, (_, i) => 20_000 - i), (a, b) => a - b);
    while (!steps.next().done) pauses++;
    expect(pauses).toBeGreaterThan(20_000 / STEP_ITEMS);
  });
});

describe('runStepsSliced', () => {
  function* counting(n: number, seen: { done: boolean }): Steps<number> {
    try {
      for (let i = 0; i < n; i++) yield;
      return n;
    } finally {
      seen.done = true;
    }
  }

  it('gives the answer the steps end with', async () => {
    expect(await runStepsSliced(counting(10_000, { done: false }), { sliceMs: 0 })).toBe(10_000);
  });

  it('drops steps nobody waits for and closes them', async () => {
    const seen = { done: false };
    let turns = 0;
    const got = await runStepsSliced(counting(1e9, seen), { sliceMs: 0, cancelled: () => ++turns > 2 });
    expect(got).toBeNull();
    expect(seen.done).toBe(true);
  });
});
