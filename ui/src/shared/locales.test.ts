import { describe, expect, it } from 'vitest';
import {
  builtinMessages,
  fillPlaceholders,
  loadCatalog,
  normalizeLocaleTag,
  pseudoLocalize,
  reviewLocaleFromUrl,
  uiLocales,
} from './locales';

describe('normalizeLocaleTag', () => {
  it.each([
    [' PT_br ', 'pt-BR'],
    ['pt', 'pt-BR'],
    ['en-XA', undefined],
    ['en_xa', undefined],
    ['zh', undefined],
    ['ja-JP', 'ja'],
    ['RU', 'ru'],
    ['de-at', 'de'],
    ['en-us', 'en'],
    ['pt-PT', undefined],
    ['', undefined],
    [undefined, undefined],
    ['german', undefined],
  ])('%j gives %j', (text, tag) => {
    expect(normalizeLocaleTag(text)).toBe(tag);
  });
});

describe('placeholders', () => {
  it.each([
    ['a value fills its placeholder', 'Код: {request_id}', { request_id: 'r-1' }, 'Код: r-1'],
    ['a missing value leaves it as written', 'Код: {request_id}', {}, 'Код: {request_id}'],
    ['null counts as missing', '{a}/{b}', { a: 0, b: null }, '0/{b}'],
    ['names start with a letter or underscore', '{1x} {_y2}', { '1x': 'no', _y2: 'yes' }, '{1x} yes'],
    ['every occurrence is filled', '{n} и {n}', { n: 3 }, '3 и 3'],
  ])('%s', (_case, text, values, filled) => {
    expect(fillPlaceholders(text, values)).toBe(filled);
  });
});

describe('the review pseudo-locale', () => {
  it.each([
    ['Setting saved', '［Šëŧŧïñğ šáṽëð ~~~~］'],
    ['Meetings saved to Markdown: {count}', '［Ɱëëŧïñğš šáṽëð ŧö Ɱářķðöŵñ: {count} ~~~~~~~~~~~］'],
    ['OK', '［ÖĶ ~~~］'],
  ])('%j', (text, pseudo) => {
    expect(pseudoLocalize(text)).toBe(pseudo);
  });

  it('has a catalogue made from the English one', async () => {
    const catalog = await loadCatalog('en-XA');
    expect(catalog['Настройки']).toBe(pseudoLocalize('Settings'));
    expect(catalog['errors.internal_error']).toContain('{request_id}');
  });

  it.each([
    ['?locale=en-XA', 'en-XA'],
    ['?locale=de-AT', 'de'],
    ['?locale=xx', 'ru'],
    ['', 'ru'],
  ])('the review address %j asks for %j', (search, tag) => {
    expect(reviewLocaleFromUrl(search)).toBe(tag);
  });
});

describe('catalogues', () => {
  it('load per language with the built-in texts over them', async () => {
    const german = await loadCatalog('de');
    expect(german['Настройки']).toBe('Einstellungen');
    expect(german['language.section.label']).toBe(builtinMessages.de['language.section.label']);
    await expect(loadCatalog('xx')).rejects.toThrow();
  });

  it('every UI language has every built-in key', () => {
    const keys = Object.keys(builtinMessages.ru).sort();
    for (const { tag } of uiLocales) {
      expect(Object.keys(builtinMessages[tag]).sort(), tag).toEqual(keys);
      for (const key of keys) expect(builtinMessages[tag][key as keyof (typeof builtinMessages)['ru']], `${tag} ${key}`).not.toBe('');
    }
  });
});
