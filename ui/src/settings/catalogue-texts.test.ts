import { describe, expect, it } from 'vitest';
import { russianLiterals } from '../shared/testing/russian-literals';

// Every Russian text the settings and wizard views show is a catalogue key
// in all nine languages (a missing one would show Russian in every language).
const views = import.meta.glob<string>(
  [
    './GeneralSettingsSection.tsx',
    './quick-settings-record.ts',
    './SettingsDialog.tsx',
    './LanguageChecklist.tsx',
    '../wizard/FirstRunOnboarding.tsx',
    '../wizard/mic-test-events.ts',
    // The error sentences every view shares.
    '../shared/errors.ts',
  ],
  { query: '?raw', import: 'default', eager: true },
);
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });

describe('catalogue texts of the settings views', () => {
  it('are in all nine catalogues', () => {
    expect(Object.keys(catalogues)).toHaveLength(9);
    const texts = Object.values(views).flatMap(russianLiterals);
    expect(texts.length).toBeGreaterThan(40);
    for (const [file, catalogue] of Object.entries(catalogues)) {
      // "Email" is the one key of the account views written in English.
      const missing = [...texts, 'Email'].filter((text) => typeof catalogue[text] !== 'string' || catalogue[text] === '');
      expect(missing, file).toEqual([]);
    }
  });
});
