import { describe, expect, it } from 'vitest';
import {
  LANGUAGE_TAGS,
  getLanguageTagLabel,
  getPreferredLanguageTags,
  getTitleQualityTags,
  pickLanguageVariant,
  splitLanguagePrefix,
} from '../../../web/modules/catalog/content-language';

describe('tag prefix of a title', () => {
  it.each([
    ['EN - The Film', 'EN', 'The Film'],
    ['EN: The Film', 'EN', 'The Film'],
    ['EN | The Film', 'EN', 'The Film'],
    ['EN -The Film', 'EN', 'The Film'],
    ['  DE : Der Film ', 'DE', 'Der Film'],
    ['FR-HD | Le Film', 'FR', 'Le Film'],
    ['4K-DE - Film', 'DE', 'Film'],
    ['en - The Film', null, 'en - The Film'],
    ['EN- The Film', null, 'EN- The Film'],
    ['EN:The Film', null, 'EN:The Film'],
    ['ABCDEFG - Film', null, 'ABCDEFG - Film'],
    ['HD - Film', null, 'HD - Film'],
    ['EN - ', null, 'EN -'],
    [undefined, null, ''],
  ])('%j splits into %j and %j', (title, tag, rest) => {
    expect(splitLanguagePrefix(title)).toEqual({ tag, rest });
  });

  it('picks the quality tokens of the prefix in order', () => {
    expect(getTitleQualityTags('4K-DE-HDR - Film')).toEqual(['4K', 'HDR']);
    expect(getTitleQualityTags('Film 4K')).toEqual([]);
  });

  it('knows 54 tags', () => {
    expect(Object.keys(LANGUAGE_TAGS)).toHaveLength(54);
  });
});

describe('labels and preferences', () => {
  it.each([
    ['SC', 'de', 'Nordic'],
    ['IN', 'fr', 'Indian'],
    ['DE', 'en', 'German'],
    ['DE', 'fr', 'Allemand'],
    ['XX', 'en', 'XX'],
  ])('%s in %s reads %s', (tag, locale, label) => {
    expect(getLanguageTagLabel(tag, locale)).toBe(label);
  });

  it.each([
    ['DE', 'fr', ['DE', 'FR', 'QC', 'EN']],
    ['', 'en', ['EN']],
    ['', 'pt-BR', ['BR', 'PT', 'EN']],
    ['EN', 'sv', ['EN']],
    ['', 'ro-RO', ['RO', 'EN']],
  ])('content %j with locale %s prefers %j', (content, locale, want) => {
    expect(getPreferredLanguageTags(content, locale)).toEqual(want);
  });
});

describe('choosing a variant', () => {
  const v = (title: string) => ({ title });
  const tagOf = (x: { title: string }) => splitLanguagePrefix(x.title).tag;
  const list = [v('FR - Film'), v('Film'), v('DE - Film')];

  it.each([
    [{ sourcePrefix: 'DE' }, 'DE - Film'],
    [{ preferredTags: ['IT', 'FR'] }, 'FR - Film'],
    [{ preferredTags: ['IT'] }, 'Film'],
  ])('with %j picks %s', (options, want) => {
    expect(pickLanguageVariant(list, tagOf, options)?.title).toBe(want);
  });

  it('falls back to the first variant, then to null', () => {
    expect(pickLanguageVariant([v('FR - a'), v('DE - b')], tagOf, {})?.title).toBe('FR - a');
    expect(pickLanguageVariant([], tagOf)).toBeNull();
  });
});
