import { describe, expect, it } from 'vitest';
import { bytesReadout, easeOutExpo, overallProgress, type KindState } from '../../../web/modules/catalog/catalog-warming';

describe('bytesReadout', () => {
  it.each([
    [524_288, 1_048_576, '50%'],
    [1_048_575, 1_048_576, '99%'],
    [2_000_000, 1_000_000, '99%'],
    [3_145_728, 0, '3.0 MB'],
    [1_000, 0, '1 KB'],
    [1_048_575, 0, '1024 KB'],
    [0, 100, ''],
  ])('%i of %i bytes reads %s', (bytes, total, text) => {
    expect(bytesReadout(bytes, total)).toBe(text);
  });
});

describe('overallProgress', () => {
  const k = (status: KindState['status'], bytes = 0, total = 0): KindState => ({ status, count: 0, bytes, total });
  it.each<[KindState[], number]>([
    [[k('pending'), k('pending'), k('pending')], 0],
    [[k('done'), k('error'), k('pending', 50, 100)], 2 / 3 + 1 / 6],
    [[k('done'), k('done'), k('pending', 500, 100)], 1],
    [[k('pending', 500, 0), k('pending'), k('pending')], 0],
  ])('%j', (kinds, value) => {
    expect(overallProgress(kinds)).toBeCloseTo(value, 10);
  });
});

it('the count ease runs from 0 to 1', () => {
  expect([easeOutExpo(0), easeOutExpo(1), easeOutExpo(2)]).toEqual([0, 1, 1]);
  expect(easeOutExpo(0.5)).toBeCloseTo(1 - 2 ** -5, 10);
});
