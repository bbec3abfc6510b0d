import { describe, expect, it } from 'vitest';
import { russianLiterals } from '../shared/testing/russian-literals';
import { REGENERATE_CHOICES, REGENERATE_GROUPS } from './regenerate';

// Every Russian text the meeting detail shows is a catalogue key in all nine
// languages. The instruction phrases go to the backend as they are, and the
// resume error is only matched against.
const views = import.meta.glob<string>(['./*.tsx', '!./*.test.tsx', './detail-controller.ts', './copy-formats.ts'], { query: '?raw', import: 'default', eager: true });
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });
const NOT_SHOWN = new Set(['завершите']);

describe('catalogue texts of the meeting detail', () => {
  it('are in all nine catalogues', () => {
    const texts = [
      ...Object.values(views).flatMap(russianLiterals),
      ...REGENERATE_CHOICES.map((choice) => choice.label),
      ...REGENERATE_GROUPS.map((group) => group.label),
    ].filter((text) => !NOT_SHOWN.has(text) && !text.includes('={'));
    expect(texts.length).toBeGreaterThan(60);
    for (const [file, catalogue] of Object.entries(catalogues)) {
      const missing = texts.filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
    }
  });
});
