import { describe, expect, it } from 'vitest';

// Every Russian text of the profiles dialog, the picker, the presets and the
// knowledge-base card is a catalogue key in all nine languages.
const views = import.meta.glob<string>(['./*.ts', './*.tsx', '../knowledge-base/*.ts', '../knowledge-base/*.tsx', '!./*.test.*', '!../knowledge-base/*.test.*'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });

// Single-quoted literals with Cyrillic letters (the views quote texts so).
function russianLiterals(source: string): string[] {
  return [...new Set([...source.matchAll(/'([^'\n]*[А-Яа-яЁё][^'\n]*)'/g)].map((match) => match[1] ?? ''))];
}

describe('catalogue texts of the profiles and the knowledge base', () => {
  it('are in all nine catalogues, placeholders kept', () => {
    expect(Object.keys(views)).toContain('./presets.ts');
    const texts = Object.values(views).flatMap(russianLiterals);
    expect(texts.length).toBeGreaterThan(150);
    for (const [file, catalogue] of Object.entries(catalogues)) {
      const missing = texts.filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
      const lost = texts.filter((text) => (text.match(/\{\w+\}/g) ?? []).some((placeholder) => !(catalogue[text] ?? '').includes(placeholder)));
      expect(lost, file).toEqual([]);
    }
  });
});
