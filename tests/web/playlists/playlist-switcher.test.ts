import { describe, expect, it } from 'vitest';
import type { PlaylistEntry } from '../../../web/modules/playlists/playlist-entry';
import { opensSettingsInstead, rowBadge, triggerBadge } from '../../../web/modules/playlists/playlist-switcher';

const entry = (type: string, emoji?: string) => ({ _id: 'x', type, title: 't', emoji }) as unknown as PlaylistEntry;

describe('playlist switcher', () => {
  it.each([
    [null, '-'],
    [entry('xtream'), 'XT'],
    [entry('m3u'), 'M3U'],
    [entry('local-m3u'), 'M3U'],
    [entry('custom'), 'M3U'],
    [entry('custom', '🎬'), '🎬'],
  ])('trigger badge of %j is %s', (e, want) => {
    expect(triggerBadge(e)).toBe(want);
  });

  it.each([
    ['xtream', 'XT'],
    ['local-m3u', 'FILE'],
    ['custom', 'CUST'],
    ['m3u', 'M3U'],
  ])('row badge of a %s entry is %s', (type, want) => {
    expect(rowBadge(entry(type))).toBe(want);
  });

  it.each([
    // wide enough (64rem), rail collapsed, goes to settings
    [true, false, false],
    [false, false, true],
    [true, true, true],
  ])('wide %j, collapsed %j: settings instead of the menu %j', (wide, collapsed, want) => {
    const root = document.createElement('html');
    if (collapsed) root.setAttribute('data-sidebar-collapsed', '');
    const win = { matchMedia: (q: string) => ({ matches: q === '(min-width: 64rem)' && wide }) as MediaQueryList };
    expect(opensSettingsInstead(win, root)).toBe(want);
  });
});
