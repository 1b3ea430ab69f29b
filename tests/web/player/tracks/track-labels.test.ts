// The one label rule of audio and subtitle lists.
import { describe, expect, it } from 'vitest';
import { labelAudioTracks, labelSubtitleTracks, languageName } from '../../../../web/modules/player/tracks/track-labels';

const labels = (tracks: { name?: string | null; language?: string | null }[]) => labelAudioTracks(tracks).map((t) => t.label);

describe('labelAudioTracks', () => {
  it.each([
    ['two English tracks without names', [{ language: 'en' }, { language: 'eng' }], ['English', 'English 2']],
    ['three of one language', [{ language: 'fr' }, { language: 'fr' }, { language: 'fr' }], ['French', 'French 2', 'French 3']],
    ['a name only', [{ name: ' Commentary ' }], ['Commentary']],
    ['a name equal to the language, any case', [{ name: 'english', language: 'EN ' }], ['English']],
    ['a name that contains the language', [{ name: 'English (AC3 5.1)', language: 'en' }], ['English (AC3 5.1)']],
    ['a language that contains the name', [{ name: 'German', language: 'de-AT' }], ['Austrian German']],
    ['another name beside the language', [{ name: 'Surround 5.1', language: 'de' }], ['German (Surround 5.1)']],
    ['nothing at all, by position', [{}, { language: 'und' }, { name: '  ' }], ['Audio 1', 'Audio 2', 'Audio 3']],
    ['a code the names do not know', [{ language: 'qaa' }], ['qaa']],
  ])('%s', (_what, tracks, expected) => {
    expect(labels(tracks)).toEqual(expected);
  });

  it('keeps the other fields of each track', () => {
    expect(labelAudioTracks([{ id: '7', language: 'es' }])).toEqual([{ id: '7', language: 'es', label: 'Spanish' }]);
  });
});

describe('labelSubtitleTracks', () => {
  it.each([
    ['de', [{ language: 'en' }, { language: 'de-AT' }], ['Englisch', 'Österreichisches Deutsch']],
    ['en', [{ language: 'ger' }, {}], ['German', 'Unknown']],
  ])('in the interface language %s', (locale, tracks, expected) => {
    expect(labelSubtitleTracks(tracks, locale).map((t) => t.label)).toEqual(expected);
  });

  it('gives no language name for "und" or nothing', () => {
    expect([languageName('und'), languageName(''), languageName(null)]).toEqual(['', '', '']);
  });
});
