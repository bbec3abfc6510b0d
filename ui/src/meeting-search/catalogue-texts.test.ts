import { describe, expect, it } from 'vitest';
import { russianLiterals } from '../shared/testing/russian-literals';

// Every Russian text the question and e-mail dialogs and the search palette
// show is a catalogue key in all nine languages.
const views = import.meta.glob<string>(
  [
    '../meeting-ask/*.{ts,tsx}',
    '../meeting-email/*.{ts,tsx}',
    './*.{ts,tsx}',
    '!../**/*.test.{ts,tsx}',
  ],
  { query: '?raw', import: 'default', eager: true },
);
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });

describe('catalogue texts of the meeting dialogs and the search palette', () => {
  it('are in all nine catalogues', () => {
    // Escaped line breaks in the sources stand for real ones in the keys.
    const texts = Object.values(views)
      .flatMap(russianLiterals)
      .map((text) => text.replace(/\\n/g, '\n'));
    expect(texts.length).toBeGreaterThan(60);
    for (const [file, catalogue] of Object.entries(catalogues)) {
      const missing = texts.filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
    }
  });
});
