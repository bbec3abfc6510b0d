import { describe, expect, it } from 'vitest';
import {
  applyTranscriptDelta,
  buildCoachTranscript,
  buildTranscriptLines,
  createTranscriptState,
  latestFinalOrder,
  mergeHistoryIntoState,
  speakerLabel,
  type DeltaToken,
  type HistoryLine,
  type TranscriptDelta,
  type TranscriptState,
} from './timeline';

const T0 = 1_700_000_000_000;

const tok = (text: string, fields: Partial<DeltaToken> = {}): DeltaToken => ({
  text,
  start_ms: 0,
  recording_ms: 1000,
  segment_id: 's1',
  ...fields,
});

const v2 = (fields: Partial<TranscriptDelta>): TranscriptDelta => ({
  channel: 'M',
  timeline: 'capture-v2',
  stream_id: 'a',
  session_seq: 1,
  ...fields,
});

function apply(...deltas: TranscriptDelta[]): TranscriptState {
  return deltas.reduce((state, delta) => applyTranscriptDelta(state, delta, T0), createTranscriptState(T0));
}

const texts = (state: TranscriptState) => buildTranscriptLines(state).map((line) => line.text);

describe('applyTranscriptDelta', () => {
  const base = apply(v2({ message_seq: 5, tokens: [tok('Hi', { event_id: 'e1', is_final: true })] }));

  it.each([
    ['the same message_seq', v2({ message_seq: 5, tokens: [tok(' there', { event_id: 'e2', is_final: true, start_ms: 10 })] })],
    ['a lower message_seq', v2({ message_seq: 4, tokens: [tok(' there', { event_id: 'e2', is_final: true, start_ms: 10 })] })],
  ])('ignores %s and keeps the state object', (_name, delta) => {
    expect(applyTranscriptDelta(base, delta, T0)).toBe(base);
  });

  it('ignores a late message of an older stream once the channel moved on', () => {
    const moved = applyTranscriptDelta(base, v2({ stream_id: 'b', message_seq: 1, tokens: [tok('New', { segment_id: 's2', event_id: 'f1', is_final: true })] }), T0);
    const late = applyTranscriptDelta(moved, v2({ stream_id: 'a', message_seq: 9, tokens: [tok('Late', { event_id: 'e9', is_final: true })] }), T0);
    expect(late).toBe(moved);
    expect(texts(late)).toEqual(['Hi', 'New']);
  });

  it('turns open partials into drafts when a new stream begins', () => {
    const open = apply(v2({ message_seq: 1, tokens: [tok('maybe', { segment_id: 'x' })] }));
    const next = applyTranscriptDelta(open, v2({ stream_id: 'b', message_seq: 1, tokens: [] }), T0);
    const [line] = buildTranscriptLines(next);
    expect(line).toMatchObject({ text: 'maybe', draft: true, partial: true });
    expect([...next.timeline!.finals.keys()]).toEqual(['draft:M:x:1']);
  });

  it('keeps the place of a refined partial and stores a final twice sent once', () => {
    const state = apply(
      v2({ message_seq: 1, tokens: [tok('Hel', { start_ms: 0 }), tok(' wor', { start_ms: 300, recording_ms: 1300 })] }),
      v2({ message_seq: 2, tokens: [tok('Hello', { start_ms: 0 }), tok(' world', { start_ms: 300, recording_ms: 1300 })] }),
      v2({ message_seq: 3, tokens: [tok('Hello', { start_ms: 0, event_id: 'e1', is_final: true }), tok(' wor', { start_ms: 300, recording_ms: 1300 })] }),
      v2({ message_seq: 4, tokens: [tok('Hello', { start_ms: 0, event_id: 'e1', is_final: true }), tok(' world', { start_ms: 300, recording_ms: 1300 })] }),
    );
    const timeline = state.timeline!;
    expect(timeline.partials.M.map((t) => [t.text, t.order])).toEqual([[' world', 2]]);
    expect([...timeline.finals.values()].map((t) => [t.text, t.order])).toEqual([['Hello', 1]]);
    expect(buildTranscriptLines(state)).toMatchObject([{ text: 'Hello world', confirmedText: 'Hello', partial: true, draft: false }]);
  });

  it.each([
    ['finished', { finished: true }],
    ['error_code', { error_code: 'provider_error' }],
  ])('a %s delta without tokens turns partials into drafts', (_name, ending) => {
    const state = apply(v2({ message_seq: 1, tokens: [tok('open')] }), v2({ message_seq: 2, ...ending }));
    expect(buildTranscriptLines(state)).toMatchObject([{ text: 'open', draft: true }]);
    expect(state.timeline!.partials.M).toEqual([]);
  });

  it('a legacy delta of only end markers finishes the stream and advances the segment', () => {
    const legacy = (tokens: DeltaToken[]): TranscriptDelta => ({ channel: 'K', session_seq: 3, tokens });
    const state = [
      legacy([{ text: 'one', start_ms: 100, is_final: true }, { text: ' two', start_ms: 200 }]),
      legacy([{ text: '<end>' }, { text: '<fin>' }]),
      legacy([{ text: 'three', start_ms: 900, is_final: true }]),
    ].reduce((s, d) => applyTranscriptDelta(s, d, T0 + 5000), createTranscriptState(T0));
    const finals = [...state.timeline!.finals.entries()].map(([key, t]) => [key, t.text, t.recording_ms]);
    expect(finals).toEqual([
      ['legacy:K:3:0:0', 'one', 5100],
      ['draft:K:legacy:K:3:0:2', ' two', 5200],
      ['legacy:K:3:2:1', 'three', 5900],
    ]);
    expect(state.legacy.K).toEqual({ session: 3, segment: 2, event: 2, baseMs: 5000 });
  });
});

describe('buildTranscriptLines', () => {
  it('splits words on white space and blank tokens', () => {
    const state = apply(
      v2({
        message_seq: 1,
        tokens: [
          tok('Hel', { event_id: 'a', is_final: true, recording_ms: 0 }),
          tok('lo', { event_id: 'b', is_final: true, recording_ms: 100 }),
          tok(' ', { event_id: 'c', is_final: true, recording_ms: 200 }),
          tok('big', { event_id: 'd', is_final: true, recording_ms: 70_000 }),
          tok(' world', { event_id: 'e', is_final: true, recording_ms: 140_000 }),
        ],
      }),
    );
    // 70 s and 140 s apart: the words stay as separate lines.
    expect(texts(state)).toEqual(['Hello', ' big', ' world']);
  });

  it('puts K before M at equal time and merges below 60 s only', () => {
    const state = apply(
      v2({ message_seq: 1, tokens: [tok('me', { event_id: 'm1', is_final: true, recording_ms: 500 })] }),
      v2({ channel: 'K', stream_id: 'k', message_seq: 1, tokens: [tok('you', { event_id: 'k1', is_final: true, recording_ms: 500 })] }),
      v2({ message_seq: 2, tokens: [tok(' near', { event_id: 'm2', is_final: true, recording_ms: 60_400 })] }),
      v2({ message_seq: 3, tokens: [tok(' far', { event_id: 'm3', is_final: true, recording_ms: 60_500 })] }),
    );
    expect(buildTranscriptLines(state).map((l) => [l.channel, l.text])).toEqual([
      ['K', 'you'],
      ['M', 'me near'],
      ['M', ' far'],
    ]);
  });

  it('caches the lines per timeline object', () => {
    const state = apply(v2({ message_seq: 1, tokens: [tok('x', { event_id: 'e', is_final: true })] }));
    expect(buildTranscriptLines(state)).toBe(buildTranscriptLines({ ...state }));
    expect(buildTranscriptLines(createTranscriptState(T0))).toEqual([]);
  });
});

describe('speakerLabel', () => {
  const hex = '0123456789abcdef0123456789abcdef';
  it.each([
    [{ speaker: `macos-v1:${hex}:12` }, 'Собеседник 12'],
    [{ speaker: 0 }, 'Собеседник'],
    [{ speaker: '1000' }, 'Собеседник'],
    [{ speaker: `macos-v1:${hex.toUpperCase()}:4` }, 'Собеседник'],
    [{ speaker: 2, speaker_number: 5 }, 'Собеседник 5'],
    [{ speaker: '7' }, 'Собеседник 7'],
    [{ speaker_number: 3 }, 'Собеседник'],
  ])('labels %j as %s', (fields, label) => {
    expect(speakerLabel({ channel: 'K', ...fields })).toBe(label);
  });

  it('calls the user "Я" through the translation', () => {
    expect(speakerLabel({ channel: 'M' }, (text) => (text === 'Я' ? 'Me' : text))).toBe('Me');
  });
});

describe('buildCoachTranscript', () => {
  it('leaves drafts out and marks the unconfirmed rest of a partial', () => {
    const state = apply(
      v2({ message_seq: 1, tokens: [tok('gone', { segment_id: 'old', recording_ms: 100 })] }),
      v2({ stream_id: 'b', message_seq: 1, tokens: [tok('Hello ', { event_id: 'e1', is_final: true, recording_ms: 2000 }), tok('wor', { start_ms: 5, recording_ms: 2100 })] }),
    );
    const prior = [{ id: 'prior-1', channel: 'K' as const, text: 'Earlier', confirmedText: 'Earlier', partial: false, draft: false, seq: 0, atMs: 50 }];
    expect(buildCoachTranscript(state, prior, 0)).toBe('Собеседник: Earlier\nЯ: Hello [Черновик] wor');
  });
});

describe('latestFinalOrder', () => {
  it('counts finals and event-less partials of the channel, not drafts', () => {
    const state = apply(
      v2({ message_seq: 1, tokens: [tok('a', { event_id: 'e1', is_final: true }), tok('b', { start_ms: 9 }), tok('c', { start_ms: 10, event_id: 'd1' })] }),
    );
    expect(latestFinalOrder(state, 'M')).toBe(2);
    expect(latestFinalOrder(state, 'K')).toBe(0);
  });
});

describe('mergeHistoryIntoState', () => {
  const history = (fields: Partial<HistoryLine>): HistoryLine => ({ id: 1, channel: 'M', text: 'x', is_final: true, ts_ms: 0, ...fields });

  it('keeps the live stream live, removes covered events and drafts of completed streams', () => {
    const state = apply(
      v2({ stream_id: 'old', message_seq: 1, tokens: [tok('kept', { event_id: 'e1', is_final: true }), tok('open', { segment_id: 's9', start_ms: 50 })] }),
      v2({ stream_id: 'live', message_seq: 1, tokens: [tok('now', { event_id: 'e2', is_final: true, segment_id: 's3' })] }),
    );
    const lines = [
      history({ id: 1, stream_id: 'old', source_event_ids: ['e1'], stream_complete: true }),
      history({ id: 2, stream_id: 'live', source_event_ids: ['e2'] }),
      history({ id: 3 }),
    ];
    const merged = mergeHistoryIntoState(state, lines, true);
    expect(merged.lines.map((l) => l.id)).toEqual([1, 3]);
    expect([...merged.state.timeline!.finals.keys()]).toEqual(['e2']);
    // Without a live cursor the completed stream's draft stays.
    expect([...mergeHistoryIntoState(state, lines, false).state.timeline!.finals.keys()]).toEqual(['draft:M:s9:2', 'e2']);
  });

  it('removes the draft of a segment the history holds as a draft line', () => {
    const state = apply(v2({ stream_id: 'old', message_seq: 1, tokens: [tok('open', { segment_id: 's9' })] }), v2({ stream_id: 'live', message_seq: 1 }));
    const merged = mergeHistoryIntoState(state, [history({ stream_id: 'old', segment_id: 's9', is_final: false })], false);
    expect(merged.state.timeline!.finals.size).toBe(0);
  });

  it('returns the same state when nothing is removed', () => {
    const state = apply(v2({ message_seq: 1, tokens: [tok('a', { event_id: 'e1', is_final: true })] }));
    expect(mergeHistoryIntoState(state, [history({ source_event_ids: ['zz'] })], true).state).toBe(state);
    const empty = createTranscriptState(T0);
    expect(mergeHistoryIntoState(empty, [history({})], true)).toEqual({ state: empty, lines: [history({})] });
  });
});
