import { describe, expect, it } from 'vitest';
import { russianLiterals } from '../shared/testing/russian-literals';

// Every Russian text the history list and the export card show is a
// catalogue key in all nine languages.
const views = import.meta.glob<string>(['./HomeScreen.tsx', './auto-export.ts', '../markdown-export/MarkdownExportSection.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });

describe('catalogue texts of the meeting list and the export card', () => {
  it('are in all nine catalogues', () => {
    const texts = Object.values(views).flatMap(russianLiterals);
    expect(texts.length).toBeGreaterThan(25);
    for (const [file, catalogue] of Object.entries(catalogues)) {
      const missing = texts.filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
    }
  });
});
