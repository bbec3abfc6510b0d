import { describe, expect, it } from 'vitest';

// Every Russian text the meeting views show is a catalogue key in all nine
// languages. The coach's draft mark goes to the coach as it is.
const views = import.meta.glob<string>(
  ['./*.ts', './*.tsx', '../meeting-start/*.ts', '../meeting-start/*.tsx', '../transcript/*.ts', '../transcript/*.tsx', '!./*.test.*', '!../*/*.test.*'],
  { query: '?raw', import: 'default', eager: true },
);
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });
const NOT_SHOWN = new Set(['[Черновик] ']);

function russianLiterals(source: string): string[] {
  const found = new Set<string>();
  for (const match of source.matchAll(/(["'])((?:(?!\1).)*[А-Яа-яЁё](?:(?!\1).)*)\1/g)) found.add(match[2] ?? '');
  return [...found].filter((text) => !NOT_SHOWN.has(text) && !text.includes('className='));
}

describe('catalogue texts of the meeting views', () => {
  it('are in all nine catalogues', () => {
    expect(Object.keys(catalogues)).toHaveLength(9);
    const texts = Object.values(views).flatMap(russianLiterals);
    expect(texts.length).toBeGreaterThan(60);
    for (const [file, catalogue] of Object.entries(catalogues)) {
      const missing = texts.filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
    }
  });
});
