import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../home/testing/fake-bridge';
import { runCallback } from '../shared/bridge/callbacks';
import type { Profile } from '../profiles/profiles-api';
import { applyTranscriptDelta, createTranscriptState, type TranscriptDelta } from '../transcript/timeline';
import { DIARIZATION_NOTE, withDiarizationNote } from './coach-request';
import { CoachController, type CoachHost, type CoachSettings } from './controller';
import { coachErrorMessage } from './error-message';

const PROFILE: Profile = {
  id: 'p_1',
  name: 'Sales',
  prompt: 'Be brief',
  notes_template: null,
  is_auto: false,
  is_default: false,
  is_active: true,
  sort_order: 0,
} as Profile;

// One coach_stream call the test drives: messages on its channel, then the reply.
interface StreamCall {
  args: Record<string, unknown>;
  send(message: unknown): void;
  resolve(): void;
  reject(text: string): void;
}

let bridge: FakeBridge;
let calls: StreamCall[];
let profiles: Profile[] | Error;
let activeChanged: () => void;
let settings: CoachSettings;
let host: CoachHost;
let coach: CoachController;
let frames: Array<() => void>;

const flush = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const last = () => coach.items.at(-1)!;

function streamCall(args: Record<string, unknown>): Promise<unknown> {
  const channel = Number(String(JSON.parse(JSON.stringify(args.onEvent))).split(':')[1]);
  let index = 0;
  return new Promise((resolve, reject) => {
    calls.push({
      args,
      send: (message) => runCallback(channel, { index: index++, message }),
      resolve: () => resolve(null),
      reject: (text) => reject(text),
    });
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  calls = [];
  frames = [];
  profiles = [{ ...PROFILE, id: 'p_0', is_active: false }, PROFILE];
  settings = { smart: false, screenshots: false, sttLanguageHints: ['ru'] };
  bridge = installFakeBridge({
    wait_for_stt_watermark: () => null,
    coach_stream: streamCall,
  });
  host = {
    locked: () => false,
    meetingTimeSec: () => 75,
    transcriptText: () => 'Я: привет\nСобеседник 1: добрый день',
    historyReady: () => Promise.resolve(),
    settings: () => settings,
    showChat: vi.fn(),
    requestHeight: vi.fn(() => Promise.resolve()),
  };
  let id = 0;
  coach = new CoachController({
    randomId: () => `00000000-0000-4000-8000-${String(++id).padStart(12, '0')}`,
    nextFrame: (callback) => frames.push(callback),
    profiles: {
      list: () => (profiles instanceof Error ? Promise.reject(profiles) : Promise.resolve(profiles)),
      onActiveChanged: (handler) => {
        activeChanged = handler;
        return Promise.resolve(() => {});
      },
    },
  });
  coach.attach(host);
});

afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Presses a button and lets the request reach coach_stream.
async function press(button: Parameters<CoachController['runCoach']>[0] = 'help', text?: string) {
  const run = coach.runCoach(button, text);
  await flush(0);
  return { run };
}

describe('runCoach', () => {
  it('sends the full-context request with the active profile and the meeting identifiers', async () => {
    coach.contextSequence = 7;
    coach.latestKEventId = `${coach.runId}:2:7`;
    const pressed = coach.runCoach('say', 'как ответить?');
    void pressed;
    expect(host.showChat).toHaveBeenCalled();
    expect(host.requestHeight).toHaveBeenCalledWith(640);
    expect(coach.busy).toBe(true);
    expect(coach.activeAction).toBe('say');
    expect(last()).toMatchObject({ button: 'say', freeformText: 'как ответить?', whenSec: 75, streaming: true, response: '' });
    await flush(0);
    expect(calls).toHaveLength(1);
    const args = calls[0]!.args;
    expect(args).toMatchObject({
      button: 'say',
      userMode: 'Be brief',
      profileId: 'p_1',
      freeformText: 'как ответить?',
      sttLanguageHints: ['ru'],
      chatHistory: [],
      smart: false,
      imageB64: null,
      diagnosticSessionId: coach.diagnosticSessionId,
      latestKEventId: `${coach.runId}:2:7`,
      contextSequence: 7,
      contextContract: 'full-v1',
      contextComplete: true,
    });
    expect(args.transcript).toBe(`Я: привет\n${DIARIZATION_NOTE}\nСобеседник 1: добрый день`);
    expect(args.clientRequestId).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('waits at most 500 ms for a watermark that never answers', async () => {
    bridge.replies.set('wait_for_stt_watermark', () => new Promise(() => {}));
    void coach.runCoach('help');
    await flush(499);
    expect(calls).toHaveLength(0);
    await flush(1);
    expect(calls).toHaveLength(1);
  });

  it('sends without the screenshot when it takes longer than 500 ms, with the warning', async () => {
    settings.screenshots = true;
    bridge.replies.set('capture_screen_base64', () => new Promise((resolve) => setTimeout(() => resolve('late'), 900)));
    void coach.runCoach('help');
    await flush(500);
    expect(calls[0]?.args.imageB64).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[runCoach] capture_screen_base64 timeout/fail, fail-open, запрос без image');
    expect(last().imageB64).toBeUndefined();
  });

  it('attaches a screenshot that came in time', async () => {
    settings.screenshots = true;
    bridge.replies.set('capture_screen_base64', () => '/9j/AAA=');
    await press();
    expect(calls[0]?.args.imageB64).toBe('/9j/AAA=');
    expect(last().imageB64).toBe('/9j/AAA=');
  });

  it('streams the first chunk at once, coalesces later ones per frame and ends at done', async () => {
    const { run } = await press();
    await flush(0);
    const call = calls[0]!;
    call.send({ kind: 'chunk', text: 'Пер' });
    await flush(0);
    expect(last().response).toBe('Пер');
    call.send({ kind: 'chunk', text: 'вый ' });
    call.send({ kind: 'chunk', text: 'ответ' });
    await flush(0);
    expect(last().response).toBe('Пер');
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(last().response).toBe('Первый ответ');
    call.send({ kind: 'done' });
    call.resolve();
    await run;
    expect(last()).toMatchObject({ response: 'Первый ответ', streaming: false });
    expect(last().elapsedMs).toBeGreaterThanOrEqual(0);
    expect(coach.busy).toBe(false);
    expect(coach.activeAction).toBe('help');
  });

  it('removes the entry when aborted during the watermark wait', async () => {
    bridge.replies.set('wait_for_stt_watermark', () => new Promise(() => {}));
    const run = coach.runCoach('help');
    await flush(100);
    coach.cancel();
    await flush(400);
    await run;
    expect(coach.items).toEqual([]);
    expect(calls).toHaveLength(0);
  });

  it('keeps the partial answer when aborted while streaming, and cancels the request', async () => {
    const { run } = await press();
    await flush(0);
    calls[0]!.send({ kind: 'chunk', text: 'часть' });
    await flush(0);
    coach.cancel();
    calls[0]!.send({ kind: 'chunk', text: ' поздно' });
    calls[0]!.reject('coach_cancelled');
    await run;
    expect(coach.items).toHaveLength(1);
    expect(last()).toMatchObject({ response: 'часть', streaming: false });
    expect(last().error).toBeUndefined();
    expect(bridge.argsOf('cancel_coach_stream')).toEqual([{ clientRequestId: calls[0]!.args.clientRequestId }]);
    expect(coach.busy).toBe(false);
  });

  it('two quick presses: the first finishes with its text and is cancelled, the second owns busy', async () => {
    const { run: first } = await press('help');
    await flush(0);
    calls[0]!.send({ kind: 'chunk', text: 'первый' });
    await flush(0);
    const { run: second } = await press('recap');
    await flush(0);
    calls[0]!.reject('coach_cancelled');
    await first;
    expect(bridge.argsOf('cancel_coach_stream')).toEqual([{ clientRequestId: calls[0]!.args.clientRequestId }]);
    expect(coach.items[0]).toMatchObject({ button: 'help', response: 'первый', streaming: false });
    expect(coach.items[0]?.error).toBeUndefined();
    expect(coach.busy).toBe(true);
    expect(calls).toHaveLength(2);
    expect(calls[1]!.args.button).toBe('recap');
    calls[1]!.send({ kind: 'done' });
    calls[1]!.resolve();
    await second;
    expect(coach.busy).toBe(false);
  });

  it.each([
    ['an error event given with the rejection wins over it', [{ reject: 'coach_limit' }, { kind: 'error', code: 'coach_in_flight' }], 'Дождитесь завершения текущей подсказки.'],
    ['a rejection after an error event does not replace it', [{ kind: 'error', code: 'coach_audio_unavailable' }, { reject: 'coach_in_flight' }], 'Сначала восстановите микрофон и системный звук.'],
    ['a rejection alone is stored', [{ reject: 'coach_meeting_required coach_in_flight' }], 'Дождитесь завершения текущей подсказки.'],
    ['an unknown code shows the generic message', [{ reject: 'coach_rate_limited' }], 'Не удалось получить подсказку. Повторите попытку.'],
  ])('%s', async (_name, steps, message) => {
    const { run } = await press();
    await flush(0);
    const call = calls[0]!;
    for (const step of steps) {
      if ('reject' in step) call.reject(step.reject as string);
      else call.send(step);
    }
    await run;
    expect(last().error).toBe(message);
  });

  it('never shows coach_cancelled', async () => {
    const { run } = await press();
    await flush(0);
    calls[0]!.send({ kind: 'chunk', text: 'x' });
    calls[0]!.reject('coach_cancelled');
    await run;
    expect(last()).toMatchObject({ response: 'x', streaming: false });
    expect(last().error).toBeUndefined();
  });

  it('shows "Профиль недоступен" without an active profile', async () => {
    profiles = [{ ...PROFILE, is_active: false }];
    await press();
    expect(calls).toHaveLength(0);
    expect(last()).toMatchObject({ error: 'Профиль недоступен', streaming: false });
  });

  it('a failed newest profile load leaves no active profile', async () => {
    await coach.reloadProfiles();
    profiles = new Error('offline');
    await press();
    expect(last().error).toBe('Профиль недоступен');
    expect(console.warn).toHaveBeenCalledWith('[profiles] reload before Coach failed:', expect.any(Error));
  });

  it('takes the profile made active while the run waited', async () => {
    await coach.start();
    const run = coach.runCoach('help');
    profiles = [{ ...PROFILE, is_active: false }, { ...PROFILE, id: 'p_2', prompt: 'New', is_active: true }];
    activeChanged();
    await flush(500);
    await flush(0);
    expect(calls[0]?.args).toMatchObject({ profileId: 'p_2', userMode: 'New' });
    calls[0]!.resolve();
    await run;
  });

  it('fails with the generic message when the history cannot be made ready', async () => {
    host.historyReady = () => Promise.reject(new Error('coach_context_unavailable'));
    await press();
    expect(calls).toHaveLength(0);
    expect(last().error).toBe('Не удалось получить подсказку. Повторите попытку.');
  });

  it('sends the 10 newest finished, error-free, non-blank entries as chat history', async () => {
    coach.items = Array.from({ length: 14 }, (_, index) => ({
      id: `e${index}`,
      button: 'help' as const,
      timestamp: index,
      response: index === 12 ? '   ' : `answer ${index}`,
      streaming: false,
      smart: false,
      ...(index === 13 ? { error: 'x' } : {}),
      ...(index === 1 ? { freeformText: 'q' } : {}),
    }));
    await press();
    const history = calls[0]!.args.chatHistory as Array<{ response: string }>;
    expect(history.map((item) => item.response)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11].slice(1).map((n) => `answer ${n}`));
    expect(history[0]).toEqual({ button: 'help', freeform_text: null, timestamp: 2, response: 'answer 2' });
  });

  it('keeps the 50 newest entries', async () => {
    coach.items = Array.from({ length: 50 }, (_, index) => ({ id: `e${index}`, button: 'help' as const, timestamp: index, response: 'a', streaming: false, smart: false }));
    await press();
    expect(coach.items).toHaveLength(50);
    expect(coach.items[0]?.id).toBe('e1');
  });

  it('does nothing while the meeting is being finished or cleared', async () => {
    host.locked = () => true;
    await press();
    expect(coach.items).toEqual([]);
    expect(coach.busy).toBe(false);
  });
});

describe('meeting points', () => {
  it('a meeting start aborts, empties the list and renews the identifiers', async () => {
    const { run } = await press();
    await flush(0);
    const { runId, diagnosticSessionId } = coach;
    coach.latestKEventId = 'x';
    coach.contextSequence = 4;
    coach.meetingStarted();
    calls[0]!.reject('coach_cancelled');
    await run;
    expect(coach.items).toEqual([]);
    expect(coach.busy).toBe(false);
    expect(coach.activeAction).toBeNull();
    expect(coach.runId).not.toBe(runId);
    expect(coach.diagnosticSessionId).not.toBe(diagnosticSessionId);
    expect(coach.latestKEventId).toBeNull();
    expect(coach.contextSequence).toBe(0);
  });

  it('puts resumed turns in front once, with their meeting time', () => {
    coach.items = [{ id: 'live', button: 'help', timestamp: 5, response: 'new', streaming: false, smart: true }];
    const turns = [
      { id: 3, meeting_id: 'm', ts_ms: 61_600, button: 'ask', question: 'Что дальше?', response: 'Ответ<task_0123abcd>' },
      { id: 4, meeting_id: 'm', ts_ms: 1_000, button: 'weird', action_goal: 'цель', question: 'q', response: 'b' },
    ];
    coach.resumeTurns(turns, 1_000);
    coach.resumeTurns(turns, 1_000);
    expect(coach.items.map((entry) => entry.id)).toEqual(['resume-3', 'resume-4', 'live']);
    expect(coach.items[0]).toMatchObject({ button: 'ask', freeformText: 'Что дальше?', whenSec: 61, response: 'Ответ', streaming: false, smart: false });
    expect(coach.items[1]).toMatchObject({ button: 'help', freeformText: 'цель', whenSec: 0 });
    coach.resumeTurns([{ id: 5, meeting_id: 'm', ts_ms: 500, response: 'early' }], 1_000);
    expect(coach.items[0]?.whenSec).toBeUndefined();
  });

  it('tracks the latest K event only for spoken K tokens', () => {
    let state = createTranscriptState();
    const apply = (delta: TranscriptDelta) => {
      state = applyTranscriptDelta(state, delta);
      coach.trackLatestKEvent(delta, state);
    };
    apply({ channel: 'K', session_seq: 3, tokens: [{ text: 'Hello', is_final: true, event_id: 'e1', recording_ms: 100, segment_id: 's1' }] } as TranscriptDelta);
    expect(coach.contextSequence).toBeGreaterThan(0);
    const id = coach.latestKEventId;
    expect(id).toBe(`${coach.runId}:3:${coach.contextSequence}`);
    apply({ channel: 'K', session_seq: 4, tokens: [{ text: ' <end> ', is_final: true, event_id: 'e2', recording_ms: 200, segment_id: 's1' }, { text: '  ' }] } as TranscriptDelta);
    expect(coach.latestKEventId).toBe(id);
    apply({ channel: 'M', session_seq: 5, tokens: [{ text: 'Мой', is_final: true, event_id: 'e3', recording_ms: 300, segment_id: 's2' }] } as TranscriptDelta);
    expect(coach.latestKEventId).toBe(id);
  });

  it.each(['<end>', '<fin>', ' <fin> '])('does not take a K delta of only "%s" for speech, however far the timeline moved', (marker) => {
    let state = createTranscriptState();
    state = applyTranscriptDelta(state, { channel: 'K', session_seq: 1, tokens: [{ text: 'Hello', is_final: true, event_id: 'e1', recording_ms: 100, segment_id: 's1' }] } as TranscriptDelta);
    coach.trackLatestKEvent({ channel: 'K', session_seq: 1, tokens: [{ text: 'Hello' }] } as TranscriptDelta, state);
    const id = coach.latestKEventId;
    // Newer speech reached the timeline without being tracked: only spoken
    // tokens may move the marker to it.
    state = applyTranscriptDelta(state, { channel: 'K', session_seq: 2, tokens: [{ text: 'again', is_final: true, event_id: 'e2', recording_ms: 200, segment_id: 's2' }] } as TranscriptDelta);
    coach.trackLatestKEvent({ channel: 'K', session_seq: 3, tokens: [{ text: marker, is_final: true }, { text: ' ' }] } as TranscriptDelta, state);
    expect(coach.latestKEventId).toBe(id);
    coach.trackLatestKEvent({ channel: 'K', session_seq: 3, tokens: [{ text: marker }, { text: 'so' }] } as TranscriptDelta, state);
    expect(coach.latestKEventId).not.toBe(id);
  });
});

describe('withDiarizationNote', () => {
  it.each([
    ['a blank transcript is unchanged', ' \n\t ', ' \n\t '],
    ['one line gets the note before it', 'Я: да\n\n', `${DIARIZATION_NOTE}\nЯ: да`],
    ['the note goes before the last line', 'a\nb\nc', `a\nb\n${DIARIZATION_NOTE}\nc`],
  ])('%s', (_name, input, expected) => {
    expect(withDiarizationNote(input)).toBe(expected);
  });
});

describe('coachErrorMessage', () => {
  it.each([
    ['coach_meeting_required coach_in_flight', 'Дождитесь завершения текущей подсказки.'],
    ['HTTP: coach_context_missing', 'Вопрос собеседника еще не распознан.'],
    ['coach_question_not_heard', 'Вопрос собеседника еще не распознан.'],
    ['coach_context_already_used', 'Этот вопрос уже использован. Дождитесь следующей реплики.'],
    ['coach_client_update_required', 'Обновите Brivaneth, чтобы получать подсказки.'],
    ['coach_meeting_required', 'Сначала начните встречу'],
    ['coach_context_unavailable', 'Не удалось получить подсказку. Повторите попытку.'],
  ])('%s', (error, message) => {
    expect(coachErrorMessage(error)).toBe(message);
  });
});
