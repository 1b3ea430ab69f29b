// The document operations the editor and the add dialog share: each returns a new document and
// leaves its input untouched.
import { describe, expect, it } from 'vitest';
import {
  addChannel,
  addGroup,
  emptyCustomDoc,
  moveChannel,
  removeChannels,
  renameGroup,
  reorderGroups,
  setChannelCatchup,
  setChannelOverrides,
  stepChannel,
  type CustomChannel,
  type CustomPlaylistDoc,
} from '../../../web/modules/playlists/custom-playlist';
import { EditHistory, UNDO_LIMIT } from '../../../web/modules/playlists/edit-history';

const ch = (key: string, group: string): CustomChannel => ({
  key,
  id: Number(key.replace(/\D/g, '')) || 0,
  group,
  sources: [{ kind: 'direct', url: `http://127.0.0.1/${key}.m3u8` }],
  overrides: { name: null, logo: null, chno: null, tvgId: null },
  catchup: null,
});
// "A:a1 a2 a3|B:b1" style: groups in order, channels in document order group by group.
const docOf = (spec: string, extraGroups: string[] = []): CustomPlaylistDoc => {
  const groups: string[] = [];
  const channels: CustomChannel[] = [];
  for (const part of spec.split('|').filter(Boolean)) {
    const [g, keys] = part.split(':');
    groups.push(g);
    for (const k of (keys ?? '').split(' ').filter(Boolean)) channels.push(ch(k, g));
  }
  return { version: 1, nextId: 100, groups: [...groups, ...extraGroups], channels };
};
const shape = (d: CustomPlaylistDoc) => ({
  groups: d.groups,
  byGroup: Object.fromEntries([...new Set([...d.groups, ...d.channels.map((c) => c.group)])].map((g) => [g, d.channels.filter((c) => c.group === g).map((c) => c.key)])),
  order: d.channels.map((c) => c.key),
});
const frozen = (d: CustomPlaylistDoc) => JSON.stringify(d);

describe('document operations', () => {
  it.each<[string, CustomPlaylistDoc, (d: CustomPlaylistDoc) => CustomPlaylistDoc, { groups: string[]; order: string[] }]>([
    ['rename onto another group merges, the target keeps its place', docOf('A:a1 a2|B:b1|C:c1'), (d) => renameGroup(d, 'A', 'C'), { groups: ['B', 'C'], order: ['a1', 'a2', 'b1', 'c1'] }],
    ['rename to a new name keeps the group in its place', docOf('A:a1|B:b1'), (d) => renameGroup(d, 'A', 'Z'), { groups: ['Z', 'B'], order: ['a1', 'b1'] }],
    ['removing a group\'s last channel drops the group', docOf('A:a1|B:b1 b2'), (d) => removeChannels(d, ['a1']), { groups: ['B'], order: ['b1', 'b2'] }],
    ['removing one of two keeps the group', docOf('A:a1 a2|B:b1'), (d) => removeChannels(d, ['a2']), { groups: ['A', 'B'], order: ['a1', 'b1'] }],
    ['an empty new group is kept through other removals', docOf('A:a1 a2', ['Empty']), (d) => removeChannels(addGroup(d, 'Empty'), ['a1']), { groups: ['A', 'Empty'], order: ['a2'] }],
    ['moving down the last but one puts it at the group end', docOf('A:a1 a2 a3|B:b1'), (d) => stepChannel(d, 'a2', 1), { groups: ['A', 'B'], order: ['a1', 'a3', 'a2', 'b1'] }],
    ['moving down skips a channel of another group between', { ...docOf('A:a1 a2'), channels: [ch('a1', 'A'), ch('b1', 'B'), ch('a2', 'A'), ch('a3', 'A')], groups: ['A', 'B'] }, (d) => stepChannel(d, 'a1', 1), { groups: ['A', 'B'], order: ['b1', 'a2', 'a1', 'a3'] }],
    ['moving up goes before the previous of its group', docOf('A:a1 a2 a3'), (d) => stepChannel(d, 'a3', -1), { groups: ['A'], order: ['a1', 'a3', 'a2'] }],
    ['a drop before a row takes that row\'s group', docOf('A:a1 a2|B:b1 b2'), (d) => moveChannel(d, 'a1', 'b2', 'B'), { groups: ['A', 'B'], order: ['a2', 'b1', 'a1', 'b2'] }],
    ['a move without before-key goes after the group\'s last channel', docOf('A:a1 a2|B:b1|C:c1'), (d) => moveChannel(d, 'c1', null, 'A'), { groups: ['A', 'B', 'C'], order: ['a1', 'a2', 'c1', 'b1'] }],
    ['a move into a new group appends the group', docOf('A:a1 a2'), (d) => moveChannel(d, 'a1', null, 'N'), { groups: ['A', 'N'], order: ['a2', 'a1'] }],
    ['a move before an unknown key goes to the end', docOf('A:a1 a2|B:b1'), (d) => moveChannel(d, 'a1', 'gone', 'A'), { groups: ['A', 'B'], order: ['a2', 'b1', 'a1'] }],
  ])('%s', (_name, input, op, want) => {
    const before = frozen(input);
    const out = op(input);
    expect({ groups: out.groups, order: shape(out).order }).toEqual({ groups: want.groups, order: want.order });
    expect(frozen(input)).toBe(before);
  });

  it.each<[string, (d: CustomPlaylistDoc) => CustomPlaylistDoc]>([
    ['moving an unknown key', (d) => moveChannel(d, 'nope', null, 'A')],
    ['moving a channel onto its own place', (d) => moveChannel(d, 'a2', null, 'A')],
    ['moving the first up', (d) => stepChannel(d, 'a1', -1)],
    ['moving the last down', (d) => stepChannel(d, 'a2', 1)],
    ['removing unknown keys', (d) => removeChannels(d, ['x'])],
    ['renaming a group to itself', (d) => renameGroup(d, 'A', 'A')],
    ['adding an existing group', (d) => addGroup(d, 'A')],
  ])('%s returns the same document', (_name, op) => {
    const d = docOf('A:a1 a2');
    expect(op(d)).toBe(d);
  });

  it.each<[string, string[]]>([
    ['a group missing', ['A', 'B']],
    ['a group named twice', ['A', 'B', 'B']],
    ['a group that does not exist', ['A', 'B', 'D']],
  ])('reordering with %s is refused and changes nothing', (_name, order) => {
    const d = docOf('A:a1|B:b1|C:c1');
    const before = frozen(d);
    expect(() => reorderGroups(d, order)).toThrow('reorderGroups: orderedGroups must contain the same set of groups');
    expect(frozen(d)).toBe(before);
    expect(reorderGroups(d, ['C', 'A', 'B']).groups).toEqual(['C', 'A', 'B']);
  });

  it('adding takes the next id, a fresh key, the default group and the given overrides', () => {
    const d0 = emptyCustomDoc();
    const a = addChannel(d0, { kind: 'xtream', entryId: 'e', streamId: 7 }, { name: 'Seven', tvgId: 'seven.tv' });
    const b = addChannel(a.doc, { kind: 'm3u', entryId: 'm', url: 'http://h/s', name: 'S' }, { group: 'News', chno: 3, catchup: { catchup: 'shift', catchupDays: 2 } });
    expect(d0).toEqual(emptyCustomDoc());
    expect(b.doc.nextId).toBe(3);
    expect(b.doc.groups).toEqual(['Uncategorized', 'News']);
    expect(a.channel).toMatchObject({ id: 1, group: 'Uncategorized', overrides: { name: 'Seven', logo: null, chno: null, tvgId: 'seven.tv' }, catchup: null });
    expect(b.channel).toMatchObject({ id: 2, group: 'News', overrides: { name: null, chno: 3 }, catchup: { catchup: 'shift', catchupDays: 2 } });
    expect(a.channel.key).not.toBe(b.channel.key);
    expect(b.channel.key.length).toBeGreaterThan(8);
  });

  it('overrides merge and catch-up replaces, only on the named channel', () => {
    const d = docOf('A:a1 a2');
    const o = setChannelOverrides(setChannelOverrides(d, 'a1', { name: 'One' }), 'a1', { logo: 'l.png' });
    expect(o.channels[0].overrides).toEqual({ name: 'One', logo: 'l.png', chno: null, tvgId: null });
    expect(o.channels[1]).toBe(d.channels[1]);
    const c = setChannelCatchup(o, 'a2', { catchup: 'xc', catchupDays: 3, catchupSource: null, catchupCorrection: null });
    expect(c.channels[1].catchup).toMatchObject({ catchup: 'xc', catchupDays: 3 });
    expect(setChannelCatchup(c, 'a2', null).channels[1].catchup).toBeNull();
    expect(d.channels[0].overrides.name).toBeNull();
  });
});

describe('edit history', () => {
  it('keeps the last twenty: twenty-one changes, twenty undos reach the first change, one more does nothing', () => {
    const h = new EditHistory(0);
    for (let i = 1; i <= UNDO_LIMIT + 1; i++) expect(h.commit(i)).toBe(true);
    for (let i = 0; i < UNDO_LIMIT; i++) expect(h.undo()).toBe(true);
    expect(h.current).toBe(1);
    expect(h.canUndo).toBe(false);
    expect(h.undo()).toBe(false);
    expect(h.current).toBe(1);
  });

  it('a change that returns the same value commits nothing', () => {
    const d = docOf('A:a1');
    const h = new EditHistory(d);
    expect(h.commit(moveChannel(d, 'zz', null, 'A'))).toBe(false);
    expect(h.canUndo).toBe(false);
  });
});
