import { describe, expect, it } from 'vitest';
import type { ChatTurn, ParsedSummary, TranscriptLineRecord } from '../shared/meetings-api';
import { chatCopyText, summaryCopyText, taskText, transcriptCopyText } from './copy-formats';
import { regenerateDetailLevel, regenerateErrorText, regenerateInstruction, toggleChoice } from './regenerate';
import { chatOrigin, chatTimeText, clockText, durationMinutes, headerDateText, lineTimeText } from './times';

const t = (text: string, values?: Record<string, unknown>) =>
  (({ 'transcript.draft': 'Черновик' }) as Record<string, string>)[text] ?? text.replace(/\{(\w+)\}/g, (_, name: string) => String(values?.[name]));

const line = (fields: Partial<TranscriptLineRecord>): TranscriptLineRecord => ({ id: 1, channel: 'M', text: 'Привет', is_final: true, ts_ms: 0, ...fields });

describe('times', () => {
  it.each([
    [0, '00:00'],
    [59_999, '00:59'],
    [61_000, '01:01'],
    [3_599_000, '59:59'],
    [3_600_000, '01:00:00'],
    [36_061_000, '10:01:01'],
    [-5_000, '00:00'],
  ])('%i ms reads %s', (ms, text) => expect(clockText(ms)).toBe(text));

  it('takes the recording offset of a line before its wall-clock time', () => {
    expect(lineTimeText(line({ recording_ms: 65_000, ts_ms: 1_700_000_900_000 }), 1_700_000_000_000)).toBe('01:05');
    expect(lineTimeText(line({ ts_ms: 1_700_000_090_000 }), 1_700_000_000_000)).toBe('01:30');
  });

  it('counts chat times from a wall-clock base, else from the start, and shows nothing past a day', () => {
    const started = '2025-03-01T10:00:00Z';
    const start = Date.parse(started);
    expect(chatOrigin(1_700_000_000_000, undefined, started)).toBe(1_700_000_000_000);
    expect(chatOrigin(0, 1_700_000_000_500, started)).toBe(1_700_000_000_500);
    expect(chatOrigin(5_000, undefined, started)).toBe(start);
    expect(chatOrigin(0, undefined, 'not a date')).toBeUndefined();
    expect(chatTimeText(start + 125_000, start)).toBe('02:05');
    expect(chatTimeText(start + 86_400_001, start)).toBe('');
    expect(chatTimeText(start - 1_000, start)).toBe('');
  });

  it('writes the header date in the account zone and the duration in whole minutes', () => {
    expect(headerDateText('2025-03-01T22:30:00Z', 'ru', 'Europe/Moscow')).toBe('2 марта 2025 г., 01:30');
    expect(headerDateText('2025-03-01T22:30:00Z', 'en', 'UTC')).toBe('March 1, 2025, 22:30');
    expect(headerDateText(undefined, 'en', 'UTC')).toBe('');
    expect([durationMinutes(null), durationMinutes(0), durationMinutes(20), durationMinutes(89), durationMinutes(3_600)]).toEqual([
      undefined,
      undefined,
      1,
      1,
      60,
    ]);
  });
});

describe('regeneration choices', () => {
  it('puts the free text first, then the chosen phrases in table order, and picks the detail level', () => {
    let selection = toggleChoice({}, 'topics');
    selection = toggleChoice(selection, 'shorter');
    expect(regenerateInstruction('  одним абзацем ', selection)).toBe(
      'одним абзацем. сделай короче, только самое важное. сгруппируй по темам, а не по порядку разговора',
    );
    expect(regenerateDetailLevel(selection)).toBe('concise');
    expect(regenerateInstruction('   ', {})).toBe('');
    expect(regenerateDetailLevel({})).toBe('standard');
  });

  it('keeps one choice per group, and a second press clears it', () => {
    const longer = toggleChoice(toggleChoice({}, 'shorter'), 'longer');
    expect(longer).toMatchObject({ volume: 'longer' });
    expect(regenerateDetailLevel(longer)).toBe('detailed');
    expect(regenerateInstruction('', toggleChoice(longer, 'longer'))).toBe('');
    expect(regenerateInstruction('', toggleChoice(toggleChoice({}, 'topics'), 'chronology'))).toBe('изложи в хронологии разговора');
  });

  it.each([
    ['HTTP 429: {"detail":"limit"}', 'Лимит обновлений сводки: 3 в день'],
    ['request Timed Out', 'Сервер не успел ответить. Попробуйте ещё раз'],
    ['Network unreachable', 'Сервер не успел ответить. Попробуйте ещё раз'],
    ['HTTP 500: {}', 'Не удалось обновить сводку. Попробуйте ещё раз.'],
  ])('words the failure %s', (error, text) => expect(regenerateErrorText(new Error(error))).toBe(text));
});

describe('copy formats', () => {
  it('writes a classic summary with tasks before open questions and no bold marks', () => {
    const summary: ParsedSummary = {
      kind: 'classic',
      overview: 'Обсудили **бюджет**.',
      highlights: ['Главный __итог__'],
      discussed: [],
      decisions: ['Запуск в мае'],
      open_questions: ['Кто платит?'],
      tasks: [
        { text: 'Отправить письмо.', done: true, assignee: 'Анна' },
        { text: 'Собрать данные', done: false, assignee: '' },
      ],
    };
    expect(summaryCopyText(summary, t)).toBe(
      [
        'Обсудили бюджет.',
        '',
        'Главное',
        '- Главный итог',
        '',
        'Решения',
        '- Запуск в мае',
        '',
        'Задачи',
        '[x] Отправить письмо.: Анна',
        '[ ] Собрать данные',
        '',
        'Открытые вопросы',
        '- Кто платит?',
      ].join('\n'),
    );
    expect(taskText({ text: 'Отправить письмо.;', done: false, assignee: 'Анна' })).toBe('Отправить письмо: Анна');
  });

  it('writes a template summary section by section, leaving out empty sections', () => {
    const summary: ParsedSummary = {
      kind: 'sections',
      sections: [
        { title: 'Итоги', items: ['**Да**', ' '] },
        { title: 'Пусто', items: [] },
        { title: 'Шаги', items: ['Позвонить'] },
      ],
    };
    expect(summaryCopyText(summary, t)).toBe('Итоги\n- Да\n\nШаги\n- Позвонить');
  });

  it('writes transcript lines with speaker, time and the draft mark, separated by blank lines', () => {
    const lines = [
      line({ id: 1, ts_ms: 1_000_000, recording_ms: 5_000, text: 'Привет' }),
      line({ id: 2, channel: 'K', speaker: '2', ts_ms: 1_070_000, text: 'Добрый день', is_final: false }),
    ];
    expect(transcriptCopyText(lines, 1_000_000, t)).toBe('Я · 00:05\nПривет\n\nСобеседник 2 · 01:10 · Черновик\nДобрый день');
  });

  it('writes chat turns with their labels, questions and sanitised answers', () => {
    const turns = [
      { id: 1, meeting_id: 'm', ts_ms: 1, button: 'freeform', question: 'Что решили?', response: 'Решили **всё**.' },
      { id: 2, meeting_id: 'm', ts_ms: 2, button: 'other', question: null, response: 'Ответ' },
      { id: 3, meeting_id: 'm', ts_ms: 3, button: 'recap', response: '<think>x</think>Итог' },
    ] as ChatTurn[];
    const text = chatCopyText(turns, t);
    expect(text.split('\n\n')).toHaveLength(3);
    expect(text).toMatch(/^Вопрос \(вопрос\): Что решили\?\nРешили \*\*всё\*\*\./);
    expect(text).toContain('\n\nАссистент\nОтвет\n\nСводка\n');
  });
});
