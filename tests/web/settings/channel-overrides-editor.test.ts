import { describe, expect, it } from 'vitest';
import { overrideRows, stripPreviewLines } from '../../../web/modules/settings/channel-overrides-editor';
import { proposeChannelRenames } from '../../../web/modules/playlists/channel-overrides';

describe('the rows of the channel edits card', () => {
  const overrides = {
    'x:3': { name: 'zeta', srcName: 'Zeta HD' },
    'x:1': { chno: 4, srcName: 'Émile' },
    'u:http://h.example/live/9.ts': { hidden: true as const },
    'x:2': { name: 'Alpha', srcName: 'Alpha', logo: 'https://l.example/a.png' },
  };

  it('labels by name, else provider name, else the key without its prefix, in locale order ignoring case and accents', () => {
    const rows = overrideRows(overrides, null);
    expect(rows.map((r) => [r.key, r.label])).toEqual([
      ['x:2', 'Alpha'],
      ['x:1', 'Émile'],
      ['u:http://h.example/live/9.ts', 'http://h.example/live/9.ts'],
      ['x:3', 'zeta'],
    ]);
  });

  it('says what a renamed channel was called, and tags numbers and hidden channels', () => {
    const byKey = Object.fromEntries(overrideRows(overrides, null).map((r) => [r.key, r]));
    expect(byKey['x:3'].was).toBe('Zeta HD');
    expect(byKey['x:2'].was).toBeNull();
    expect(byKey['x:1'].chno).toBe(4);
    expect(byKey['u:http://h.example/live/9.ts'].hidden).toBe(true);
  });

  it('marks records no loaded channel has only once the list is loaded', () => {
    expect(overrideRows(overrides, null).some((r) => r.missing)).toBe(false);
    const rows = overrideRows(overrides, new Set(['x:1', 'x:2', 'x:3']));
    expect(rows.filter((r) => r.missing).map((r) => r.key)).toEqual(['u:http://h.example/live/9.ts']);
  });
});

describe('the strip preview', () => {
  const channels = [
    { id: 1, name: 'US| News' },
    { id: 2, name: 'USA News' },
    { id: 3, name: 'us|Sport HD' },
    { id: 4, name: 'US|' },
  ];

  it('turns "US| News" into "News", leaves "USA News" and a name that would become empty', () => {
    const changes = proposeChannelRenames(channels, 'US|', '', false);
    expect(stripPreviewLines(changes)).toEqual({ lines: ['US| News → News', 'us|Sport HD → Sport HD'], more: 0 });
  });

  it('shows the first five changes and counts the rest', () => {
    const many = Array.from({ length: 8 }, (_, i) => ({ id: i, name: `Channel ${i} HD` }));
    const { lines, more } = stripPreviewLines(proposeChannelRenames(many, '', 'hd', false));
    expect(lines).toEqual(['Channel 0 HD → Channel 0', 'Channel 1 HD → Channel 1', 'Channel 2 HD → Channel 2', 'Channel 3 HD → Channel 3', 'Channel 4 HD → Channel 4']);
    expect(more).toBe(3);
  });
});
