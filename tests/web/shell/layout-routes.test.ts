import { describe, expect, it } from 'vitest';
import { classicRouteFor, classicRouteTable, tvRouteFor, tvRouteTable } from '../../../web/modules/shell/layout-routes';

describe('layout route tables', () => {
  it('map every TV route back to the desktop route that leads to it', () => {
    for (const [tv, desktop] of Object.entries(classicRouteTable)) {
      expect(tvRouteTable[desktop], desktop).toBe(tv);
      expect(tvRouteFor(classicRouteFor(tv)), tv).toBe(tv);
    }
  });

  it('send every desktop route with a TV twin there and back to a desktop page', () => {
    for (const desktop of Object.keys(tvRouteTable)) {
      const back = classicRouteFor(tvRouteFor(desktop)!);
      // Several desktop pages share "/tv"; they come back home, the others come back to themselves.
      expect(back, desktop).toBe(tvRouteTable[desktop] === '/tv' ? '/' : tvRouteTable[desktop] === '/tv/live' ? '/livetv' : desktop);
    }
  });

  it.each([
    ['/movies/detail', '?id=9', '/tv/movies/detail?id=9'],
    ['/series/detail/', '?id=2&s=1', '/tv/series/detail?id=2&s=1'],
    ['/search', '?q=news', '/tv/search?q=news'],
    ['/favorites', '?x=1', '/tv'],
    ['/livetv/', '?c=3', '/tv/live'],
    ['', '', '/tv'],
  ])('tvRouteFor(%s, %s) = %s', (path, search, expected) => {
    expect(tvRouteFor(path, search)).toBe(expected);
  });

  it.each([
    ['/tv/movies/detail', '?id=9', '/movies/detail?id=9'],
    ['/tv/search', '?q=a', '/search?q=a'],
    ['/tv/settings', '?tab=1', '/settings'],
    ['/tv/plans', '?x', '/'],
    ['/tv/live/', '', '/livetv'],
  ])('classicRouteFor(%s, %s) = %s', (path, search, expected) => {
    expect(classicRouteFor(path, search)).toBe(expected);
  });

  it('give the documentation and the receiver no TV route', () => {
    expect(tvRouteFor('/docs')).toBeNull();
    expect(tvRouteFor('/receiver')).toBeNull();
  });
});
