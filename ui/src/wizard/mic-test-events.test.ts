import { describe, expect, it } from 'vitest';
import { applyMicTestEvent, idleMicTest, micTestStatus, type MicTestState } from './mic-test-events';

const running: MicTestState = { ...idleMicTest, running: true, listening: true };
const event = (fields: Record<string, unknown>) => ({ final_text: '', interim_text: '', frames_seen: false, done: false, ...fields });

describe('mic-test events', () => {
  // current session 5, last started 5 unless the case says otherwise
  it.each([
    ['a transcript shows both texts and proves sound', running, event({ kind: 'transcript', session_id: 5, final_text: 'Привет', interim_text: ' ми' }), 5, { finalText: 'Привет', interimText: ' ми', heard: true, listening: true }],
    ['counted frames alone prove sound', running, event({ kind: 'ready', session_id: 5, frames_seen: true }), 5, { heard: true, listening: true }],
    ['an event without a session id is current', running, event({ kind: 'transcript', session_id: null, final_text: 'да' }), 5, { finalText: 'да', heard: true }],
    ['a final event with only counted frames still proves sound', running, event({ kind: 'done', session_id: 5, frames_seen: true, done: true }), 5, { heard: true, noSignal: false, listening: false, running: false }],
    ['a final event with nothing heard is no signal', running, event({ kind: 'done', session_id: 5, done: true }), 5, { heard: false, noSignal: true, listening: false }],
    ['an error before sound is no signal', running, event({ kind: 'error', session_id: 5, done: true }), 5, { noSignal: true, running: false }],
    ['an error after sound is not', { ...running, heard: true }, event({ kind: 'error', session_id: 5, done: true }), 5, { noSignal: false, heard: true }],
    ['the limit pauses and keeps the text', { ...running, finalText: 'раз', interimText: 'два' }, event({ kind: 'limit_reached', session_id: 5, done: true }), 5, { pausedByLimit: true, finalText: 'раз', interimText: '', listening: false }],
  ])('%s', (_case, state, payload, lastStarted, expected) => {
    expect(applyMicTestEvent(state, payload, 5, lastStarted)).toMatchObject(expected);
  });

  it('a session the user stopped still delivers its final text', () => {
    // Stopping advanced the counter to 6; session 5 was the last started.
    const stopped = { ...idleMicTest, interimText: 'при' };
    const next = applyMicTestEvent(stopped, event({ kind: 'done', session_id: 5, final_text: 'Привет всем', done: true }), 6, 5);
    expect(next).toMatchObject({ finalText: 'Привет всем', interimText: '', heard: true, noSignal: false });
  });

  it('a stopped session is ignored except for transcripts and its final event', () => {
    const next = applyMicTestEvent(idleMicTest, event({ kind: 'ready', session_id: 5, frames_seen: true }), 6, 5);
    expect(next).toBe(idleMicTest);
  });

  it('an older session changes nothing', () => {
    const state = { ...running, finalText: 'новое' };
    for (const kind of ['transcript', 'done', 'error', 'limit_reached']) {
      expect(applyMicTestEvent(state, event({ kind, session_id: 3, final_text: 'старое', frames_seen: true, done: kind !== 'transcript' }), 7, 7)).toBe(state);
    }
  });

  it.each([
    [{ permissionDenied: true, noSignal: true, heard: true }, 'Разрешите доступ к микрофону в настройках браузера или системы.'],
    [{ noSignal: true, pausedByLimit: true }, 'Не удалось получить сигнал с выбранного микрофона. Проверьте устройство в Настройках или нажмите «Пропустить».'],
    [{ pausedByLimit: true, heard: true }, 'Проверка микрофона поставлена на паузу. Нажмите «Начать говорить», чтобы продолжить.'],
    [{ heard: true, listening: true }, 'Микрофон работает, сигнал слышно.'],
    [{ listening: true }, 'Слушаю… скажите пару слов'],
    [{}, null],
  ])('status line of %j', (flags, text) => {
    expect(micTestStatus({ ...idleMicTest, ...flags })).toBe(text);
  });
});
