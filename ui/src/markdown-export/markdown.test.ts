import { describe, expect, it } from 'vitest';
import { buildMeetingMarkdown, formatDurationShort, markdownFileName, shortenPathForDisplay, summaryToMarkdown, yamlQuote } from './markdown';

const ID = '7c9e6679-7425-40de-944b-e07fc1f90ae7';

describe('markdownFileName', () => {
  it('runs away from UTC, where local time and UTC differ', () => {
    expect(new Date('2025-03-07T09:05:00Z').getHours()).not.toBe(9);
  });

  it.each([
    ['Q3 Review: Budget/Plan', '2025-03-07T09:05:00Z', '2025-03-07_09-05_q3-review-budget-plan.md'],
    ['?!…', '2025-03-07T09:05:00Z', '2025-03-07_09-05_7c9e6679.md'],
    ['', 'not a time', 'meeting_meeting.md'],
    ['Итоги Ёлки — 2025', '2025-12-31T23:59:59+03:00', '2025-12-31_20-59_итоги-ёлки-2025.md'],
    ['x'.repeat(60), '2025-01-02T03:04:00Z', `2025-01-02_03-04_${'x'.repeat(48)}.md`],
  ])('%s at %s gives %s', (title, at, name) => {
    expect(markdownFileName(ID, title, at)).toBe(name);
  });
  it('falls back to "note" without id characters', () => {
    expect(markdownFileName('', '!!!', null)).toBe('meeting_note.md');
  });
});

describe('formatDurationShort', () => {
  it.each([
    [3725, '1h 2m'],
    [125, '2m 5s'],
    [59.6, '1m 0s'],
    [45, '45s'],
    [-3, '0s'],
  ])('%s s is %s', (seconds, text) => expect(formatDurationShort(seconds)).toBe(text));
});

describe('yamlQuote', () => {
  it('escapes backslashes and quotes and joins lines', () => {
    expect(yamlQuote('a\\b "c"\r\nd\ne')).toBe('"a\\\\b \\"c\\" d e"');
  });
});

describe('buildMeetingMarkdown', () => {
  it('writes the Russian file', () => {
    const summary = summaryToMarkdown(
      {
        summary: JSON.stringify({
          overview: ' Обсудили бюджет. ',
          highlights: ['Рост', ' '],
          decisions: [],
          tasks: [{ text: 'Отчёт', done: true, assignee: 'Анна' }, { text: 'План', done: false, assignee: '' }],
          open_questions: ['Сроки?'],
        }),
      },
      'ru-RU',
    );
    const file = buildMeetingMarkdown({
      id: ID,
      title: 'Планёрка "Q3"',
      startedAt: '2025-03-07T09:05:00Z',
      durationSec: 3725,
      summary,
      lines: [
        { channel: 'M', text: ' Привет ' },
        { channel: 'K', text: '  ' },
        { channel: 'K', text: 'Здравствуйте' },
      ],
      locale: 'ru-RU',
    });
    expect(file).toBe(`---
id: "${ID}"
title: "Планёрка \\"Q3\\""
date: "2025-03-07T09:05:00Z"
duration: "1h 2m"
profile: "Базовый"
speakers: ["Я", "Собеседники"]
source: "Brivaneth"
---

# Планёрка "Q3"

## Сводка

Обсудили бюджет.

### Главное
- Рост

### Задачи
- [x] Отчёт (Анна)
- [ ] План

### Открытые вопросы
- Сроки?

## Транскрипт

- **Я:** Привет
- **Собеседники:** Здравствуйте
`);
  });

  it('writes the English file with only the other side speaking', () => {
    const file = buildMeetingMarkdown({
      id: ID,
      title: '',
      startedAt: '2025-03-07T09:05:00Z',
      durationSec: 125,
      summary: summaryToMarkdown({ summary: JSON.stringify({ sections: [{ title: 'Notes', items: ['one', ''] }, { title: '', items: ['x'] }] }) }, 'en'),
      lines: [{ channel: 'K', text: 'Hello' }],
      locale: 'en-US',
      profileName: 'Sales',
    });
    expect(file).toBe(`---
id: "${ID}"
title: "Untitled meeting"
date: "2025-03-07T09:05:00Z"
duration: "2m 5s"
profile: "Sales"
speakers: ["Others"]
source: "Brivaneth"
---

# Untitled meeting

## Summary

### Notes
- one

## Transcript

- **Others:** Hello
`);
  });

  it('writes an empty transcript and no summary heading', () => {
    const file = buildMeetingMarkdown({ id: 'i', title: 'T', startedAt: 's', durationSec: 0, summary: '  ', lines: [], locale: 'de' });
    expect(file).toContain('speakers: []\n');
    expect(file).not.toContain('## Summary');
    expect(file.endsWith('## Transcript\n\n_Transcript is empty._\n')).toBe(true);
  });
});

describe('summaryToMarkdown', () => {
  it.each([
    ['plain text', 'Just text ', 'Just text'],
    ['an unparsed object', '{"broken":', ''],
    ['no summary', null, ''],
  ])('%s', (_name, summary, expected) => {
    expect(summaryToMarkdown({ summary }, 'en')).toBe(expected);
  });
});

describe('shortenPathForDisplay', () => {
  it.each([
    ['', 44, 'Documents/Brivaneth'],
    ['/home/user/Documents/Brivaneth', 44, '/home/user/Documents/Brivaneth'],
    ['/home/someone/very/long/folder/structure/Documents/Brivaneth', 38, '/home/someone/.../Documents/Brivaneth'],
    ['C:\\Users\\someone\\deep\\deeper\\Documents\\Brivaneth', 20, 'C:\\Users...\\Brivaneth'],
    ['C:\\Users\\someone\\deep\\deeper\\Documents\\Brivaneth', 28, 'C:\\Users\\...\\Documents\\Brivaneth'],
    ['/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbbbbbbbbbbbbbbbbbbbbbbb', 38, `/${'a'.repeat(14)}...${'b'.repeat(20)}`],
  ])('%s within %i', (path, n, shown) => {
    expect(shortenPathForDisplay(path, n)).toBe(shown);
  });
});
