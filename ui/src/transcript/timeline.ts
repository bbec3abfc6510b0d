// The live transcript of one meeting as the overlay holds it: final tokens
// by event id, each channel's in-progress tokens, abandoned ones kept as
// drafts, and the display lines folded from them. Every operation returns a
// new state and leaves the old one as it was; a call that changes nothing
// returns the very object it was given, so views compare by identity.
import type { TranscriptLineRecord } from '../shared/meetings-api';

export type SttChannel = 'M' | 'K';
export const CHANNELS: readonly SttChannel[] = ['M', 'K'];

export interface DeltaToken {
  text?: string;
  start_ms?: number;
  recording_ms?: number;
  segment_id?: string;
  event_id?: string;
  is_final?: boolean;
  speaker?: string | number | null;
  speaker_number?: number | null;
}

export interface TranscriptDelta {
  channel: SttChannel;
  session_seq?: number;
  tokens?: DeltaToken[];
  timeline?: string;
  stream_id?: string;
  message_seq?: number;
  finished?: boolean;
  error_code?: string | null;
  [other: string]: unknown;
}

export interface TimelineToken extends DeltaToken {
  text: string;
  recording_ms: number;
  segment_id: string;
  stream_id: string;
  channel: SttChannel;
  order: number;
}

export interface TimelineState {
  readonly finals: ReadonlyMap<string, TimelineToken>;
  readonly partials: Readonly<Record<SttChannel, readonly TimelineToken[]>>;
  readonly messages: ReadonlyMap<string, number>;
  readonly streams: Readonly<Record<SttChannel, string>>;
  readonly nextOrder: number;
}

export interface LegacyConverter {
  session: number;
  segment: number;
  event: number;
  baseMs: number;
}

export interface TranscriptState {
  readonly callStartMs: number;
  readonly legacy: Readonly<Record<SttChannel, LegacyConverter>>;
  readonly timeline?: TimelineState;
}

export interface TranscriptLine {
  id: string;
  group: string;
  channel: SttChannel;
  speaker?: string | number | null;
  speaker_number?: number | null;
  text: string;
  confirmedText: string;
  partial: boolean;
  draft: boolean;
  seq: number;
  atMs: number;
  recordingMs?: number;
  lastAtMs?: number;
}

// A history line as the meetings API hands it over (cleaned of markers).
export type HistoryLine = TranscriptLineRecord;

export type Translate = (text: string, values?: Record<string, string | number>) => string;

export const DRAFT_MARK = '[Черновик] ';
export const LINE_MERGE_WINDOW_MS = 60_000;

const freshLegacy = (): LegacyConverter => ({ session: -1, segment: 0, event: 0, baseMs: 0 });

export function createTranscriptState(now: number = Date.now()): TranscriptState {
  return { callStartMs: now, legacy: { M: freshLegacy(), K: freshLegacy() } };
}

const isDraftToken = (token: DeltaToken): boolean => token.is_final !== true && typeof token.event_id === 'string';

function streamKey(delta: TranscriptDelta): string {
  return typeof delta.stream_id === 'string' ? delta.stream_id : `legacy:${delta.channel}:${delta.session_seq ?? 0}`;
}

function emptyTimeline(): TimelineState {
  return { finals: new Map(), partials: { M: [], K: [] }, messages: new Map(), streams: { M: '', K: '' }, nextOrder: 1 };
}

// The channel's partials move into the finals as drafts.
function promote(finals: Map<string, TimelineToken>, partials: Record<SttChannel, readonly TimelineToken[]>, channel: SttChannel) {
  for (const token of partials[channel]) {
    const eventId = `draft:${channel}:${token.segment_id}:${token.order}`;
    finals.set(eventId, { ...token, event_id: eventId, is_final: false });
  }
  partials[channel] = [];
}

export function applyTimelineDelta(timeline: TimelineState | undefined, delta: TranscriptDelta): TimelineState {
  const channel = delta.channel;
  const stream = streamKey(delta);
  const key = `${channel}:${stream}`;
  const last = timeline?.messages.get(key);
  const hasSeq = typeof delta.message_seq === 'number';
  if (timeline !== undefined && last !== undefined) {
    const olderStream = stream !== timeline.streams[channel];
    if (olderStream || (hasSeq && (delta.message_seq as number) <= last)) return timeline;
  }

  const base = timeline ?? emptyTimeline();
  const finals = new Map(base.finals);
  const partials: Record<SttChannel, readonly TimelineToken[]> = { ...base.partials };
  const messages = new Map(base.messages);
  const streams = { ...base.streams };
  let nextOrder = base.nextOrder;

  if (stream !== streams[channel]) promote(finals, partials, channel);
  streams[channel] = stream;
  if (typeof delta.stream_id === 'string' || hasSeq) messages.set(key, hasSeq ? (delta.message_seq as number) : 0);
  else messages.set(key, last ?? 0);

  const ending = delta.finished === true || (delta.error_code !== undefined && delta.error_code !== null && delta.error_code !== '');
  const tokens = Array.isArray(delta.tokens) ? delta.tokens : [];
  if (tokens.length > 0 || !ending) {
    const current = partials[channel];
    const taken = new Set<number>();
    const nextPartials: TimelineToken[] = [];
    for (const token of tokens) {
      if (typeof token.recording_ms !== 'number' || typeof token.segment_id !== 'string') continue;
      if (typeof token.text !== 'string' || token.text === '') continue;
      if (typeof token.event_id === 'string' && finals.has(token.event_id)) continue;
      const refined = current.find(
        (partial) => partial.segment_id === token.segment_id && partial.start_ms === token.start_ms && !taken.has(partial.order),
      );
      let order: number;
      if (refined !== undefined) order = refined.order;
      else order = nextOrder++;
      taken.add(order);
      const stored: TimelineToken = {
        ...token,
        text: token.text,
        recording_ms: token.recording_ms,
        segment_id: token.segment_id,
        stream_id: stream,
        channel,
        order,
      };
      if (typeof token.event_id === 'string') finals.set(token.event_id, stored);
      else if (token.is_final !== true) nextPartials.push(stored);
    }
    partials[channel] = nextPartials;
  }
  if (ending) promote(finals, partials, channel);
  return { finals, partials, messages, streams, nextOrder };
}

const END_MARKERS = new Set(['<end>', '<fin>']);

export function applyTranscriptDelta(state: TranscriptState, delta: TranscriptDelta, now: number = Date.now()): TranscriptState {
  if (delta.channel !== 'M' && delta.channel !== 'K') return state;
  if (delta.timeline === 'capture-v1' || delta.timeline === 'capture-v2') {
    const timeline = applyTimelineDelta(state.timeline, delta);
    return timeline === state.timeline ? state : { ...state, timeline };
  }

  // The older protocol carries no timeline: segments and event ids are made
  // here, times counted from this state's creation.
  const channel = delta.channel;
  const session = delta.session_seq ?? 0;
  let record = state.legacy[channel];
  if (record.session !== session) {
    record = { session, segment: 0, event: 0, baseMs: Math.max(0, now - state.callStartMs) };
  } else {
    record = { ...record };
  }
  const tokens = Array.isArray(delta.tokens) ? delta.tokens : [];
  const converted: DeltaToken[] = [];
  for (const token of tokens) {
    if (typeof token.text === 'string' && END_MARKERS.has(token.text)) {
      record.segment += 1;
      continue;
    }
    const segmentId = `legacy:${channel}:${session}:${record.segment}`;
    const copy: DeltaToken = { ...token, segment_id: segmentId, recording_ms: record.baseMs + (token.start_ms ?? 0) };
    delete copy.event_id;
    if (token.is_final === true) {
      copy.event_id = `${segmentId}:${record.event}`;
      record.event += 1;
    }
    converted.push(copy);
  }
  const finished = delta.finished === true || (tokens.length > 0 && converted.length === 0);
  const timeline = applyTimelineDelta(state.timeline, { ...delta, tokens: converted, finished });
  const old = state.legacy[channel];
  const legacyChanged =
    old.session !== record.session || old.segment !== record.segment || old.event !== record.event || old.baseMs !== record.baseMs;
  if (timeline === state.timeline && !legacyChanged) return state;
  return { ...state, timeline, legacy: legacyChanged ? { ...state.legacy, [channel]: record } : state.legacy };
}

// ---- display lines

const isBlank = (text: string) => text.trim() === '';

function lineOf(tokens: readonly TimelineToken[]): TranscriptLine {
  const first = tokens[0] as TimelineToken;
  const spoken = tokens.find((token) => !isBlank(token.text)) ?? first;
  let text = '';
  let confirmedText = '';
  let partial = false;
  let lastAtMs = first.recording_ms;
  for (const token of tokens) {
    text += token.text;
    if (token.is_final === true) confirmedText += token.text;
    else partial = true;
    lastAtMs = Math.max(lastAtMs, token.recording_ms);
  }
  const line: TranscriptLine = {
    id: `${first.channel}:${first.segment_id}:${first.order}`,
    group: first.segment_id,
    channel: first.channel,
    text,
    confirmedText,
    partial,
    draft: isDraftToken(first),
    seq: first.order,
    atMs: spoken.recording_ms,
    recordingMs: spoken.recording_ms,
    lastAtMs,
  };
  if (first.channel === 'K') {
    line.speaker = first.speaker;
    line.speaker_number = first.speaker_number;
  }
  return line;
}

// One run of tokens of the same segment, speaker and draft-ness, cut into
// words: blank tokens ride with the word after them.
function wordsOf(run: readonly TimelineToken[]): TimelineToken[][] {
  if (run.every((token) => isBlank(token.text))) return [[...run]];
  const groups: TimelineToken[][] = [];
  let held: TimelineToken[] = [];
  let current: TimelineToken[] | undefined;
  let previous: TimelineToken | undefined;
  for (const token of run) {
    if (isBlank(token.text)) {
      held.push(token);
      continue;
    }
    const startsNew =
      current === undefined || held.length > 0 || /^\s/.test(token.text) || (previous !== undefined && /\s$/.test(previous.text));
    if (startsNew || current === undefined) {
      current = [...held, token];
      groups.push(current);
    } else {
      current.push(token);
    }
    held = [];
    previous = token;
  }
  if (held.length > 0) current?.push(...held);
  return groups;
}

function sameRun(a: TimelineToken, b: TimelineToken): boolean {
  return a.segment_id === b.segment_id && a.speaker === b.speaker && isDraftToken(a) === isDraftToken(b);
}

const linesCache = new WeakMap<TimelineState, TranscriptLine[]>();

export function buildTranscriptLines(state: TranscriptState): TranscriptLine[] {
  const timeline = state.timeline;
  if (timeline === undefined) return [];
  const cached = linesCache.get(timeline);
  if (cached !== undefined) return cached;

  const pieces: TranscriptLine[] = [];
  for (const channel of CHANNELS) {
    const tokens = [...timeline.finals.values()].filter((token) => token.channel === channel).concat(timeline.partials[channel]);
    let run: TimelineToken[] = [];
    const flush = () => {
      if (run.length > 0) for (const group of wordsOf(run)) pieces.push(lineOf(group));
      run = [];
    };
    for (const token of tokens) {
      const last = run[run.length - 1];
      if (last !== undefined && !sameRun(last, token)) flush();
      run.push(token);
    }
    flush();
  }
  pieces.sort((a, b) => a.atMs - b.atMs || (a.channel === b.channel ? 0 : a.channel === 'K' ? -1 : 1) || a.seq - b.seq);

  const lines: TranscriptLine[] = [];
  for (const piece of pieces) {
    const out = lines[lines.length - 1];
    if (
      out !== undefined &&
      out.channel === piece.channel &&
      out.group === piece.group &&
      out.speaker === piece.speaker &&
      out.draft === piece.draft &&
      piece.atMs - out.atMs < LINE_MERGE_WINDOW_MS
    ) {
      out.text += piece.text;
      out.confirmedText += piece.confirmedText;
      out.partial = out.partial || piece.partial;
      out.lastAtMs = Math.max(out.lastAtMs ?? out.atMs, piece.lastAtMs ?? piece.atMs);
    } else {
      lines.push({ ...piece });
    }
  }
  linesCache.set(timeline, lines);
  return lines;
}

// ---- labels and the coach's transcript

const NUMBERED_SPEAKER = /^(?:macos-v1:[0-9a-f]{32}:)?([1-9][0-9]{0,2})$/;

export const SPEAKER_ME = 'Я';
export const SPEAKER_OTHER = 'Собеседник';
export const SPEAKER_NUMBERED = 'Собеседник {number}';

const untranslated: Translate = (text, values) =>
  values === undefined ? text : text.replace(/\{(\w+)\}/g, (whole, name: string) => String(values[name] ?? whole));

export function speakerLabel(
  line: Pick<TranscriptLine, 'channel' | 'speaker' | 'speaker_number'>,
  translate: Translate = untranslated,
): string {
  if (line.channel === 'M') return translate(SPEAKER_ME);
  const speaker = line.speaker;
  const match = typeof speaker === 'string' || typeof speaker === 'number' ? NUMBERED_SPEAKER.exec(String(speaker)) : null;
  if (match === null) return translate(SPEAKER_OTHER);
  const given = line.speaker_number;
  const number = typeof given === 'number' && Number.isInteger(given) && given > 0 ? given : Number(match[1]);
  return translate(SPEAKER_NUMBERED, { number });
}

// A line the coach transcript and the tab share with the live lines.
export type ShownLine = Pick<
  TranscriptLine,
  'id' | 'channel' | 'speaker' | 'speaker_number' | 'text' | 'confirmedText' | 'partial' | 'draft' | 'seq' | 'atMs' | 'recordingMs' | 'lastAtMs'
>;

export function buildCoachTranscript(state: TranscriptState, priorLines: readonly ShownLine[], offsetMs: number): string {
  const live = buildTranscriptLines(state).map((line): ShownLine =>
    line.recordingMs === undefined
      ? { ...line, atMs: line.atMs + offsetMs, lastAtMs: line.lastAtMs === undefined ? undefined : line.lastAtMs + offsetMs }
      : line,
  );
  const all = [...priorLines, ...live];
  const at = (line: ShownLine) => line.lastAtMs ?? line.atMs;
  const ordered = all.map((line, index) => ({ line, index })).sort((a, b) => at(a.line) - at(b.line) || a.index - b.index);
  const rendered: string[] = [];
  for (const { line } of ordered) {
    if (line.draft) continue;
    let text = line.text;
    if (line.partial) text = `${line.confirmedText}${DRAFT_MARK}${line.text.slice(line.confirmedText.length)}`;
    rendered.push(`${speakerLabel(line)}: ${text}`);
  }
  return rendered.join('\n');
}

export function latestFinalOrder(state: TranscriptState, channel: SttChannel): number {
  const timeline = state.timeline;
  if (timeline === undefined) return 0;
  let latest = 0;
  const consider = (token: TimelineToken) => {
    if (token.channel === channel && (token.is_final === true || typeof token.event_id !== 'string')) latest = Math.max(latest, token.order);
  };
  timeline.finals.forEach(consider);
  timeline.partials[channel].forEach(consider);
  return latest;
}

// Whether the channel holds a draft of a stream that is no longer its own.
export function hasStaleDrafts(state: TranscriptState): boolean {
  const timeline = state.timeline;
  if (timeline === undefined) return false;
  for (const token of timeline.finals.values()) {
    if (isDraftToken(token) && token.stream_id !== timeline.streams[token.channel]) return true;
  }
  return false;
}

// ---- durable history

export function mergeHistoryIntoState(
  state: TranscriptState,
  history: readonly HistoryLine[],
  hasLiveCursor: boolean,
): { state: TranscriptState; lines: HistoryLine[] } {
  const timeline = state.timeline;
  if (timeline === undefined) return { state, lines: [...history] };
  const liveStream = (line: HistoryLine) =>
    (line.channel === 'M' || line.channel === 'K') && timeline.streams[line.channel] === line.stream_id;
  const kept = history.filter((line) => typeof line.stream_id !== 'string' || !liveStream(line));

  const completed = new Set<string>();
  const covered = new Set<string>();
  const draftSegments = new Set<string>();
  for (const line of kept) {
    const stream = typeof line.stream_id === 'string' ? line.stream_id : undefined;
    if (hasLiveCursor && stream !== undefined && line.stream_complete === true) completed.add(`${line.channel}\u0000${stream}`);
    for (const id of line.source_event_ids ?? []) covered.add(id);
    if (!line.is_final && stream !== undefined && typeof line.segment_id === 'string') {
      draftSegments.add(`${line.channel}\u0000${stream}\u0000${line.segment_id}`);
    }
  }

  let finals: Map<string, TimelineToken> | undefined;
  for (const [key, token] of timeline.finals) {
    const nonFinal = token.is_final !== true;
    const remove =
      covered.has(key) ||
      (nonFinal &&
        (completed.has(`${token.channel}\u0000${token.stream_id}`) ||
          draftSegments.has(`${token.channel}\u0000${token.stream_id}\u0000${token.segment_id}`)));
    if (!remove) continue;
    finals ??= new Map(timeline.finals);
    finals.delete(key);
  }
  if (finals === undefined) return { state, lines: kept };
  return { state: { ...state, timeline: { ...timeline, finals } }, lines: kept };
}
