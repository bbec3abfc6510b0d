import { describe, expect, it } from 'vitest';

// Every Russian text the account views show is a catalogue key in all nine
// languages (a missing one would show Russian in every language). The agent
// instruction carries its own eight text sets and is not looked up.
const views = import.meta.glob<string>(['./*.ts', './*.tsx', '!./*.test.*', '!./testing.tsx', '!./agent-prompt-texts.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });

function russianLiterals(source: string): string[] {
  const found = new Set<string>();
  for (const match of source.matchAll(/(["'])((?:(?!\1).)*[А-Яа-яЁё](?:(?!\1).)*)\1/g)) found.add(match[2] ?? '');
  return [...found];
}

describe('catalogue texts of the account views', () => {
  it('are in all nine catalogues, placeholders kept', () => {
    expect(Object.keys(catalogues)).toHaveLength(9);
    expect(Object.keys(views)).toContain('./AccountDeletionSection.tsx');
    const texts = Object.values(views).flatMap(russianLiterals);
    expect(texts.length).toBeGreaterThan(100);
    for (const [file, catalogue] of Object.entries(catalogues)) {
      const missing = texts.filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
      const lostPlaceholders = texts.filter((text) =>
        (text.match(/\{\w+\}/g) ?? []).some((placeholder) => !(catalogue[text] ?? '').includes(placeholder)),
      );
      expect(lostPlaceholders, file).toEqual([]);
    }
  });
});
