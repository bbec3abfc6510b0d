import { describe, expect, it } from 'vitest';
import { russianLiterals } from '../shared/testing/russian-literals';

// Every Russian text the meeting views show is a catalogue key in all nine
// languages. The coach's draft mark goes to the coach as it is.
const views = import.meta.glob<string>(
  ['./*.ts', './*.tsx', '../meeting-start/*.ts', '../meeting-start/*.tsx', '../transcript/*.ts', '../transcript/*.tsx', '!./*.test.*', '!../*/*.test.*'],
  { query: '?raw', import: 'default', eager: true },
);
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });
const NOT_SHOWN = new Set(['[Черновик] ']);

const shownTexts = (source: string) => russianLiterals(source).filter((text) => !NOT_SHOWN.has(text) && !text.includes('className='));

describe('catalogue texts of the meeting views', () => {
  it('are in all nine catalogues', () => {
    expect(Object.keys(catalogues)).toHaveLength(9);
    const texts = Object.values(views).flatMap(shownTexts);
    expect(texts.length).toBeGreaterThan(60);
    for (const [file, catalogue] of Object.entries(catalogues)) {
      const missing = texts.filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
    }
  });
});
