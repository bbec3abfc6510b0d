import { describe, expect, it } from 'vitest';
import * as failureTexts from './login-errors';

// Every Russian text the sign-in screen shows is a catalogue key in all nine
// languages (a missing one would show Russian in every language). The
// failure texts are the exported ones; the other Russian literals of the
// mapping are only fragments it matches.
const views = import.meta.glob<string>(['./LoginScreen.tsx', './LoginPanels.tsx'], {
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

describe('catalogue texts of the sign-in screen', () => {
  it('are in all nine catalogues', () => {
    expect(Object.keys(catalogues)).toHaveLength(9);
    const exported: unknown[] = Object.values(failureTexts);
    const shownFailures = exported.filter((value): value is string => typeof value === 'string' && /[А-Яа-яЁё]/.test(value));
    expect(shownFailures).toHaveLength(6);
    const texts = [...Object.values(views).flatMap(russianLiterals), ...shownFailures];
    expect(texts).toContain('Не видите вкладку браузера?');
    for (const [file, catalogue] of Object.entries(catalogues)) {
      const missing = texts.filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
    }
  });
});
