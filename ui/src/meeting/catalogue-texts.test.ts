import { describe, expect, it } from 'vitest';
import { DIARIZATION_NOTE } from '../coach/coach-request';
import { russianLiterals } from '../shared/testing/russian-literals';

// Every Russian text the meeting views show is a catalogue key in all nine
// languages. The coach's draft mark and the speaker note go to the coach as
// they are; the console line is for developers.
const views = import.meta.glob<string>(
  ['./*.ts', './*.tsx', '../coach/*.ts', '../coach/*.tsx', '../meeting-start/*.ts', '../meeting-start/*.tsx', '../transcript/*.ts', '../transcript/*.tsx', '!./*.test.*', '!../*/*.test.*'],
  { query: '?raw', import: 'default', eager: true },
);
const catalogues = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default', eager: true });
const NOT_SHOWN = new Set(['[Черновик] ', DIARIZATION_NOTE, '[runCoach] capture_screen_base64 timeout/fail, fail-open, запрос без image']);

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
