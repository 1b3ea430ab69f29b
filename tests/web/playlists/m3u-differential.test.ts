// @vitest-environment node
// Our reader against two independent npm readers on realistic lists, for the fields all of
// them know. Where we differ on purpose, the case is listed below and normalised here.
//
// Intended differences:
//  1. "#EXTGRP:" is a fallback for a missing group-title (iptv-playlist-parser lets it win).
//  2. Titles lose name=value tokens and runs of blanks (both others keep the raw title).
//  3. Attributes after the first comma are read; the title is what follows the last comma
//     outside quotes (both others take everything after the first comma as the title).
//  4. A bare http(s) URL line without "#EXTINF" is an entry named after its host; other
//     stray lines are skipped.
//  5. Referrer and user agent come from "#EXTVLCOPT:" only (@iptv/playlist reads neither).
//  6. Absent fields are null (the others give "" or leave the key out); compared as "".
//  7. A leading byte-order mark is dropped (iptv-playlist-parser refuses the whole list).
//  8. Entries with rtmp://, udp:// and other URLs are kept (@iptv/playlist drops them).
//  9. "#EXTGRP:" is read at all (@iptv/playlist ignores it).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { parseM3U } from '../../../web/modules/playlists/m3u-parser';
import { m3u as providerM3u, makeCatalogue } from '../../support/fake-catalogue.mjs';

const require = createRequire(new URL('../../../web/package.json', import.meta.url));
const ipp = require('iptv-playlist-parser') as {
  parse(text: string): { items: { name: string; tvg: { id: string; logo: string }; group: { title: string }; http: { referrer: string; 'user-agent': string }; url: string }[] };
};
const iptvPlaylist = (await import(require.resolve('@iptv/playlist').replace(/playlist\.umd\.cjs$/, 'playlist.js'))) as {
  parseM3U(text: string): { channels: { name?: string; tvgId?: string; tvgLogo?: string; groupTitle?: string; url?: string }[] };
};

interface Common {
  name: string;
  tvgId: string;
  logo: string;
  group: string;
  url: string;
  referrer?: string;
  userAgent?: string;
}

const fixture = (name: string) => readFileSync(new URL(`../fixtures/m3u/${name}`, import.meta.url), 'utf8');

const FIXTURES: [string, string][] = [
  ['broadcaster-list.m3u', fixture('broadcaster-list.m3u')],
  ['provider-list.m3u (CRLF, #EXTGRP)', fixture('provider-list.m3u')],
  ['fake provider get.php m3u_plus', providerM3u(makeCatalogue(), { base: 'http://127.0.0.1:9', user: 'al@ce', pass: 'p w', ext: 'ts', plus: true })],
  ['fake provider get.php plain', providerM3u(makeCatalogue(), { base: 'http://127.0.0.1:9', user: 'u', pass: 'p', ext: 'm3u8', plus: false })],
];

function ours(text: string): Common[] {
  return parseM3U(text).entries.map((e) => ({
    name: e.name, tvgId: e.tvgId ?? '', logo: e.logo ?? '', group: e.category ?? '', url: e.url, referrer: e.referer ?? '', userAgent: e.userAgent ?? '',
  }));
}

function theirsIpp(text: string): Common[] {
  return ipp.parse(text.replace(/^\uFEFF/, '')).items.map((it) => ({
    name: it.name, tvgId: it.tvg.id, logo: it.tvg.logo, group: it.group.title.trim(), url: it.url, referrer: it.http.referrer, userAgent: it.http['user-agent'],
  }));
}

function theirsIptv(text: string): Common[] {
  return iptvPlaylist.parseM3U(text).channels.map((c) => ({
    name: c.name ?? '', tvgId: c.tvgId ?? '', logo: c.tvgLogo ?? '', group: (c.groupTitle ?? '').trim(), url: c.url ?? '',
  }));
}

describe.each(FIXTURES)('%s', (_name, text) => {
  const mine = ours(text);

  it('has entries', () => {
    expect(mine.length).toBeGreaterThan(5);
  });

  it('agrees with iptv-playlist-parser on name, tvg-id, tvg-logo, group-title, url, referrer and user agent', () => {
    expect(mine).toEqual(theirsIpp(text));
  });

  it('agrees with @iptv/playlist on name, tvg-id, tvg-logo, group-title and url', () => {
    const comparable = ours(text.replace(/^#EXTGRP:.*$/gm, ''))
      .filter((e) => /^https?:/i.test(e.url))
      .map(({ referrer: _r, userAgent: _u, ...rest }) => rest);
    expect(comparable).toEqual(theirsIptv(text));
  });
});

describe('the intended differences, one case each', () => {
  it.each([
    ['#EXTGRP does not beat group-title', '#EXTINF:-1 group-title="Own",A\n#EXTGRP:Other\nhttp://h/a', { group: 'Own' }, { group: 'Other' }],
    ['name=value tokens leave the title', '#EXTINF:-1 tvg-id="x",News  tvg-chno=5 HD\nhttp://h/a', { name: 'News HD' }, { name: 'News  tvg-chno=5 HD' }],
    ['attributes after the comma', '#EXTINF:-1,tvg-id="x" group-title="G",Title\nhttp://h/a', { name: 'Title', tvgId: 'x', group: 'G' }, { name: 'tvg-id group-title,Title' }],
    ['non-http URLs are kept', '#EXTINF:-1,R\nrtmp://h/r', { url: 'rtmp://h/r' }, { url: 'rtmp://h/r' }],
  ])('%s', (_l, text, want, theirs) => {
    expect(ours(`#EXTM3U\n${text}\n`)[0]).toMatchObject(want);
    expect(theirsIpp(`#EXTM3U\n${text}\n`)[0]).toMatchObject(theirs);
  });

  it('@iptv/playlist drops non-http entries and ignores #EXTGRP', () => {
    const text = '#EXTM3U\n#EXTINF:-1,R\nrtmp://h/r\n#EXTINF:-1,G\n#EXTGRP:Grp\nhttp://h/g\n';
    expect(ours(text).map((e) => [e.name, e.group])).toEqual([['R', ''], ['G', 'Grp']]);
    expect(theirsIptv(text).map((e) => [e.name, e.group])).toEqual([['G', '']]);
  });

  it('a byte-order mark is read past; iptv-playlist-parser refuses it', () => {
    const text = '\uFEFF#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n';
    expect(ours(text).map((e) => e.name)).toEqual(['A']);
    expect(() => ipp.parse(text)).toThrow();
  });

  it('a bare URL line is an entry of ours only', () => {
    const text = '#EXTM3U\nhttp://bare.example/s.m3u8\n';
    expect(ours(text).map((e) => [e.name, e.url])).toEqual([['bare.example', 'http://bare.example/s.m3u8']]);
    expect(theirsIpp(text)).toEqual([]);
  });
});
