// The speech-to-text relay "/api/stt" of the fake backend: one WebSocket
// per channel stream, with a scripted provider behind it.
//
// Upgrade: the query is parsed strictly (every key once, only the known
// keys, each value in its form); a bad query is refused with 400. The
// upgrade headers and every message are recorded (binary ones by capture
// offset and length).
//
// Readiness (per channel, POST /__control/stt/script): "ready" (default,
// capture-v2 with the attempt protocol), "ready-no-attempt", "other-attempt",
// "no-timeline", "transcript-first", "nothing", or {close: {code, reason}}.
//
// Provider: the script's words, one non-final token per 300 ms of audio
// that is not silent; after 600 ms of silence the pending words go final
// (`event_id`, `segment_id` "{stream_id}:{n}", `recording_ms` from the
// capture offsets) followed by "<end>"; "finalize" finals them followed by
// "<fin>"; "InputAudioEnd" finals them and sends "finished" with the
// attempt's receipt. `total_audio_proc_ms` is the audio received, less the
// script's `lag_ms`. Final words are saved per meeting and attempt.
//
// Attempts: every stream is an attempt, "open" while its socket lives.
// "InputAudioEnd", or the socket's end, completes it with a truthful
// receipt ("complete_with_results" with the finals saved, else
// "complete_empty"; `received_audio_ms` the audio received) and lists its
// stream in the meeting's `closed_stream_ids`. GET /api/stt/attempts/{id}
// answers the receipt; with include_snapshot=true and after_token_id=N it
// adds one page of the saved tokens after the N-th (`recovery_frame`, the
// token objects exactly as sent live) and `next_token_id` while more
// remain. POST /api/usage takes a usage report (recorded as every request).
//
// Control (loopback, under /__control/stt/): POST script {channel, words,
// readiness, lag_ms, produce, answer_audio, keep_audio} (produce false:
// audio accepted, no tokens; answer_audio false: audio accepted and not
// answered at all, until "finalize" or "InputAudioEnd"; keep_audio true: the
// PCM of every audio message is kept, and GET audio?channel= answers it per
// stream, with its capture offset);
// POST kill {channel} drops the channel's socket; POST refuse {status,
// count} or {status, for_ms} refuses the next upgrades or those for a
// while; POST reset {channel, after_binary} drops the socket as its next
// n-th audio message arrives (a reset during the client's send); POST send
// {channel, frame} or {channel, close: {code, reason}}; POST error
// {channel, error_type, error_code, persisted} sends an "error" frame with
// a "partial_aborted" receipt (the clear revision matches only when
// persisted); POST attempt {attempt_id, open_polls, page_size, receipt}
// scripts the attempt route ("open" for the next polls, the page size,
// members that replace the truthful receipt's); GET sessions; GET
// saved?meeting_id=.
import { WebSocketServer } from 'ws';

export const STT_PATH = '/api/stt';
export const STT_CONTROL = 'stt/';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const UUID_ANY_CASE = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const LANGUAGES = /^[A-Za-z0-9_-]+(,[A-Za-z0-9_-]+)*$/;
const WORD_MS = 300;
const END_SILENCE_MS = 600;
const SILENCE_PEAK = 100;
const DEFAULT_WORDS = ['hello', 'from', 'the', 'relay'];
const READINESS = new Set(['ready', 'ready-no-attempt', 'other-attempt', 'no-timeline', 'transcript-first', 'nothing']);

// The relay query as a record, or an error text. Takes the raw query so
// that a key given twice or an encoded "&" is seen.
export function parseRelayQuery(rawQuery) {
  const required = ['speaker', 'meeting_id', 'languages', 'timeline', 'attempt_id', 'capture_generation'];
  const optional = ['diarization', 'diarization_context', 'replay_of'];
  const query = {};
  if (rawQuery === '') return { error: 'empty query' };
  for (const pair of rawQuery.split('&')) {
    const at = pair.indexOf('=');
    if (at <= 0) return { error: `malformed parameter ${JSON.stringify(pair)}` };
    const key = pair.slice(0, at);
    let value;
    try {
      value = decodeURIComponent(pair.slice(at + 1));
    } catch {
      return { error: `undecodable ${key}` };
    }
    if (!required.includes(key) && !optional.includes(key)) return { error: `unknown parameter ${key}` };
    if (Object.hasOwn(query, key)) return { error: `${key} given twice` };
    query[key] = value;
  }
  for (const key of required) if (!Object.hasOwn(query, key)) return { error: `missing ${key}` };
  if (query.speaker !== 'M' && query.speaker !== 'K') return { error: 'speaker must be M or K' };
  if (!UUID_ANY_CASE.test(query.meeting_id)) return { error: 'meeting_id is not a UUID' };
  if (!LANGUAGES.test(query.languages)) return { error: 'languages are not language codes' };
  if (query.timeline !== 'capture-v2') return { error: 'timeline must be capture-v2' };
  if (!UUID.test(query.attempt_id) || query.attempt_id[14] !== '4') return { error: 'attempt_id is not a v4 UUID' };
  if (!UUID.test(query.capture_generation)) return { error: 'capture_generation is not a UUID' };
  if (query.replay_of !== undefined && !UUID.test(query.replay_of)) return { error: 'replay_of is not a UUID' };
  const diarized = query.diarization !== undefined || query.diarization_context !== undefined;
  if (query.speaker === 'K') {
    if (query.diarization !== 'macos-v1' || query.diarization_context !== 'continuous-v1') {
      return { error: 'K needs diarization=macos-v1 and diarization_context=continuous-v1' };
    }
  } else if (diarized) {
    return { error: 'M takes no diarization' };
  }
  return { query };
}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function normaliseScript(body) {
  if (!isPlainObject(body)) throw new Error('script must be an object');
  const {
    channel,
    words = DEFAULT_WORDS,
    readiness = 'ready',
    lag_ms: lagMs = 0,
    produce = true,
    answer_audio: answerAudio = true,
    keep_audio: keepAudio = false,
  } = body;
  if (channel !== 'M' && channel !== 'K') throw new Error('channel must be M or K');
  if (!Array.isArray(words) || words.length === 0 || !words.every((w) => typeof w === 'string' && w !== '')) {
    throw new Error('words must be non-empty strings');
  }
  const closing = isPlainObject(readiness) && isPlainObject(readiness.close);
  if (!closing && !READINESS.has(readiness)) throw new Error(`unknown readiness ${JSON.stringify(readiness)}`);
  if (!Number.isInteger(lagMs) || lagMs < 0) throw new Error('lag_ms must be a non-negative integer');
  if (typeof produce !== 'boolean') throw new Error('produce must be a boolean');
  if (typeof answerAudio !== 'boolean') throw new Error('answer_audio must be a boolean');
  if (typeof keepAudio !== 'boolean') throw new Error('keep_audio must be a boolean');
  return { channel, words, readiness, lagMs, produce, answerAudio, keepAudio };
}

function defaultScript(channel) {
  return { channel, words: DEFAULT_WORDS, readiness: 'ready', lagMs: 0, produce: true, answerAudio: true, keepAudio: false };
}

function peakOf(pcm) {
  let peak = 0;
  for (let i = 0; i + 1 < pcm.length; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
  return peak;
}

// Milliseconds of 16 kHz mono 16-bit PCM.
export function pcmMs(pcm) {
  return Math.floor(pcm.length / 32);
}

// Words made from sound without anyone speaking them: one word of `words`
// (round and round) per WORD_MS of audio that is not silent; END_SILENCE_MS
// of silence ends the pending ones. The relay's provider and the fake
// backend's microphone test both hear through it.
export class SpokenWords {
  constructor(words = DEFAULT_WORDS) {
    this.words = words;
    this.voicedMs = 0; // non-silent audio since the last word
    this.silentMs = 0;
    this.count = 0;
    this.pending = []; // {text, n, recordingMs}; every word but the first starts with a space
  }

  // Hears one piece of PCM that began at `atMs`: "words" when it added
  // pending words, "end" when the silence ended them (take() them), else
  // "nothing".
  hear(pcm, atMs) {
    const ms = pcmMs(pcm);
    if (peakOf(pcm) < SILENCE_PEAK) {
      this.silentMs += ms;
      return this.pending.length > 0 && this.silentMs >= END_SILENCE_MS ? 'end' : 'nothing';
    }
    this.silentMs = 0;
    this.voicedMs += ms;
    let added = false;
    while (this.voicedMs >= WORD_MS) {
      this.voicedMs -= WORD_MS;
      const n = this.count;
      const text = this.words[n % this.words.length];
      this.pending.push({ text: n === 0 ? text : ` ${text}`, n, recordingMs: atMs });
      this.count += 1;
      added = true;
    }
    return added ? 'words' : 'nothing';
  }

  // The pending words, which are then no longer pending.
  take() {
    const words = this.pending;
    this.pending = [];
    return words;
  }
}

// One connected stream and its scripted provider.
class RelayStream {
  constructor(ws, session, script, saved, attempt) {
    this.ws = ws;
    this.attempt = attempt;
    this.session = session;
    this.script = script;
    this.saved = saved;
    this.streamId = session.query.attempt_id.replaceAll('-', '');
    this.timeline = ['ready', 'ready-no-attempt', 'other-attempt', 'transcript-first'].includes(script.readiness);
    this.receivedMs = 0;
    this.speech = new SpokenWords(script.words);
    this.segment = 0;
    this.messageSeq = 0;
    this.savedTokens = 0;
    this.lastOffsetMs = 0;
  }

  sendJson(frame) {
    if (this.ws.readyState !== this.ws.OPEN) return;
    this.messageSeq += 1;
    this.ws.send(JSON.stringify({ message_seq: this.messageSeq, ...frame }));
  }

  frameBase(type) {
    const processed = Math.max(0, this.receivedMs - this.script.lagMs);
    return { type, timeline: 'capture-v2', stream_id: this.streamId, content_cleared_at: null, total_audio_proc_ms: processed };
  }

  readiness() {
    const { readiness } = this.script;
    const attemptId = this.session.query.attempt_id;
    if (readiness === 'nothing') return;
    if (isPlainObject(readiness)) {
      this.ws.close(readiness.close.code ?? 1000, readiness.close.reason ?? '');
      return;
    }
    if (readiness === 'ready') {
      this.ws.send(JSON.stringify({ type: 'ready', timeline: 'capture-v2', attempt_protocol: 'capture-attempt-v1', attempt_id: attemptId }));
    } else if (readiness === 'ready-no-attempt') {
      this.ws.send(JSON.stringify({ type: 'ready', timeline: 'capture-v2' }));
    } else if (readiness === 'other-attempt') {
      const other = `${attemptId.slice(0, 35)}${attemptId.endsWith('0') ? '1' : '0'}`;
      this.ws.send(JSON.stringify({ type: 'ready', timeline: 'capture-v2', attempt_protocol: 'capture-attempt-v1', attempt_id: other }));
    } else if (readiness === 'no-timeline') {
      this.ws.send(JSON.stringify({ type: 'ready' }));
    } else if (readiness === 'transcript-first') {
      this.sendJson({ ...this.frameBase('soniox'), tokens: [], attempt_protocol: 'capture-attempt-v1', attempt_id: attemptId });
    }
  }

  // Only a final word has an event id: the journal keeps one text per id.
  token(word, isFinal) {
    const token = {
      text: word.text,
      is_final: isFinal,
      start_ms: word.recordingMs,
      recording_ms: word.recordingMs,
      segment_id: `${this.streamId}:${this.segment}`,
    };
    if (isFinal) token.event_id = `${this.streamId}:${word.n}`;
    return token;
  }

  finalizePending(marker) {
    const tokens = this.speech.take().map((word) => this.token(word, true));
    if (tokens.length > 0) {
      const meeting = this.session.query.meeting_id.toLowerCase();
      const perMeeting = this.saved.get(meeting) ?? new Map();
      this.saved.set(meeting, perMeeting);
      const perAttempt = perMeeting.get(this.session.query.attempt_id) ?? [];
      perAttempt.push(...tokens);
      perMeeting.set(this.session.query.attempt_id, perAttempt);
      this.attempt.tokens.push(...tokens.map((token) => JSON.stringify(token)));
      this.attempt.onFinals(meeting, tokens.map((token) => ({ ...token, channel: this.session.query.speaker, stream_id: this.streamId })));
      this.savedTokens += tokens.length;
      this.segment += 1;
    }
    if (tokens.length > 0 || marker === '<fin>') {
      this.sendJson({ ...this.frameBase('soniox'), tokens: [...tokens, { text: marker, is_final: true }], final_audio_proc_ms: this.receivedMs });
    }
  }

  receipt() {
    return {
      protocol: 'capture-attempt-v1',
      attempt_id: this.session.query.attempt_id,
      state: this.savedTokens > 0 ? 'complete_with_results' : 'complete_empty',
      saved_tokens: this.savedTokens,
      received_audio_ms: this.receivedMs,
      content_cleared_at: null,
    };
  }

  audio(bytes) {
    if (this.resetAfter !== undefined) {
      this.resetAfter -= 1;
      if (this.resetAfter <= 0) {
        this.resetAfter = undefined;
        this.ws.terminate();
        return;
      }
    }
    let pcm = bytes;
    let offsetMs = null;
    if (this.timeline) {
      if (bytes.length < 8) {
        this.session.messages.push({ kind: 'binary', offset_ms: null, length: bytes.length, malformed: true });
        return;
      }
      offsetMs = Number(bytes.readBigUInt64LE(0));
      pcm = bytes.subarray(8);
    }
    this.session.messages.push({ kind: 'binary', offset_ms: offsetMs, length: pcm.length });
    if (this.script.keepAudio) this.session.audio.push({ offset_ms: offsetMs, pcm: Buffer.from(pcm) });
    const ms = pcmMs(pcm);
    const at = offsetMs ?? this.receivedMs;
    this.receivedMs += ms;
    this.lastOffsetMs = at + ms;
    if (!this.script.answerAudio) return;
    if (!this.script.produce) {
      this.sendJson({ ...this.frameBase('soniox'), tokens: [] });
      return;
    }
    const heard = this.speech.hear(pcm, at);
    if (heard === 'end') {
      this.finalizePending('<end>');
    } else {
      const tokens = heard === 'words' ? this.speech.pending.map((w) => this.token(w, false)) : [];
      this.sendJson({ ...this.frameBase('soniox'), tokens });
    }
  }

  text(message) {
    this.session.messages.push({ kind: 'text', text: message });
    if (message === 'finalize') {
      this.finalizePending('<fin>');
    } else if (message === 'InputAudioEnd') {
      this.finalizePending('<end>');
      this.complete();
      this.sendJson({ ...this.frameBase('finished'), total_audio_proc_ms: this.receivedMs, attempt_receipt: this.receipt() });
    }
  }

  // The attempt's transcript is settled: its receipt and the closed stream.
  complete() {
    if (this.attempt.receipt !== null) return;
    this.attempt.receipt = this.receipt();
    this.attempt.onClosed(this.session.query.meeting_id.toLowerCase(), this.streamId);
  }

  error({ error_type: errorType = 'internal_error', error_code: errorCode = 500, persisted = true }) {
    this.sendJson({
      ...this.frameBase('error'),
      error_type: errorType,
      error_code: errorCode,
      error_message: 'scripted provider error',
      attempt_receipt: {
        ...this.receipt(),
        state: 'partial_aborted',
        content_cleared_at: persisted ? null : '2026-01-01T00:00:00Z',
      },
    });
  }
}

// GET /api/stt/attempts/{id}: the receipt, and with include_snapshot one
// page of saved tokens after the cursor.
function attemptAnswer(attempt, searchParams) {
  if (attempt.openPolls > 0 || attempt.receipt === null) {
    if (attempt.openPolls > 0) attempt.openPolls -= 1;
    return [200, { protocol: 'capture-attempt-v1', attempt_id: attempt.id, state: 'open' }];
  }
  const answer = { ...attempt.receipt, ...attempt.override };
  if (searchParams.get('include_snapshot') === 'true') {
    const after = Number.parseInt(searchParams.get('after_token_id') ?? '0', 10);
    if (!Number.isInteger(after) || after < 0) return [400, { error: 'after_token_id must be a non-negative integer' }];
    const page = attempt.tokens.slice(after, after + attempt.pageSize);
    if (page.length > 0) {
      // The saved token objects as sent live, byte for byte.
      const tokens = `[${page.join(',')}]`;
      const frame = `{"content_cleared_at":null,"message_seq":${after + page.length},"stream_id":"${attempt.streamId}","timeline":"capture-v2","tokens":${tokens},"type":"soniox"}`;
      answer.recovery_frame = '__FRAME__';
      const body = JSON.stringify(answer).replace('"__FRAME__"', frame);
      if (after + page.length < attempt.tokens.length) {
        return [200, body.replace(/}$/, `,"next_token_id":${after + page.length}}`), { 'content-type': 'application/json' }];
      }
      return [200, body, { 'content-type': 'application/json' }];
    }
  }
  return [200, answer];
}

// `onClosed(meetingId, streamId)` lists a completed stream with its meeting;
// `onFinals(meetingId, tokens)` hands over the final words as the backend
// saves them for the meeting's transcript (with `channel` and `stream_id`).
export function createSttRelay({ onClosed = () => {}, onFinals = () => {} } = {}) {
  const server = new WebSocketServer({ noServer: true });
  let scripts;
  let sessions;
  let refusals;
  let live; // channel letter → the last stream of that channel
  let saved; // meeting id → attempt id → final tokens
  let attempts; // attempt id → its record
  let attemptScripts; // attempt id → scripted answers, set before or after the attempt
  const reset = () => {
    scripts = { M: defaultScript('M'), K: defaultScript('K') };
    sessions = [];
    refusals = null;
    live = new Map();
    saved = new Map();
    attempts = new Map();
    attemptScripts = new Map();
  };
  const attemptRecord = (id) => {
    let attempt = attempts.get(id);
    if (!attempt) {
      attempt = { id, streamId: id.replaceAll('-', ''), receipt: null, tokens: [], openPolls: 0, pageSize: 50, override: {}, onClosed, onFinals };
      attempts.set(id, attempt);
    }
    return attempt;
  };
  const refusing = () => {
    if (refusals === null) return false;
    if (refusals.until !== undefined) return Date.now() < refusals.until;
    return refusals.count > 0;
  };
  reset();

  // Serves an upgrade of STT_PATH; `record` is the fake backend's request record.
  function upgrade(req, socket, head, record, refuse) {
    const raw = (req.url ?? '').split('?')[1] ?? '';
    const parsed = parseRelayQuery(raw);
    if (parsed.error) {
      record.status = 400;
      record.relay_error = parsed.error;
      refuse(socket, 400);
      return;
    }
    if (refusing()) {
      if (refusals.count !== undefined) refusals.count -= 1;
      record.status = refusals.status;
      refuse(socket, refusals.status);
      return;
    }
    const script = scripts[parsed.query.speaker];
    server.handleUpgrade(req, socket, head, (ws) => {
      record.status = 101;
      const session = {
        channel: parsed.query.speaker,
        query: parsed.query,
        headers: record.headers,
        messages: [],
        pings: 0,
        closed: null,
      };
      // The PCM itself, when the script keeps it: out of the session listing.
      Object.defineProperty(session, 'audio', { value: [], enumerable: false });
      sessions.push(session);
      const stream = new RelayStream(ws, session, script, saved, attemptRecord(parsed.query.attempt_id));
      live.set(session.channel, stream);
      ws.on('message', (data, isBinary) => {
        if (isBinary) stream.audio(Buffer.from(data));
        else stream.text(data.toString('utf8'));
      });
      ws.on('ping', () => {
        session.pings += 1;
      });
      ws.on('close', (code, reason) => {
        session.closed = { code, reason: reason.toString('utf8') };
        if (live.get(session.channel) === stream) live.delete(session.channel);
        stream.complete();
      });
      stream.readiness();
    });
  }

  // [status, body] for a control route under STT_CONTROL, or null.
  function control(method, route, url, bodyText) {
    const parseBody = () => {
      try {
        return JSON.parse(bodyText);
      } catch {
        throw new Error('body is not JSON');
      }
    };
    try {
      if (route === 'script' && method === 'POST') {
        const script = normaliseScript(parseBody());
        scripts[script.channel] = script;
        return [200, { ok: true }];
      }
      if (route === 'kill' && method === 'POST') {
        const { channel } = parseBody();
        const stream = live.get(channel);
        if (!stream) return [404, { error: `no live stream on ${channel}` }];
        stream.ws.terminate();
        return [200, { attempt_id: stream.session.query.attempt_id }];
      }
      if (route === 'refuse' && method === 'POST') {
        const { status, count = 1, for_ms: forMs } = parseBody();
        if (!Number.isInteger(status) || status < 400 || status > 599) throw new Error('status must be 400-599');
        if (forMs !== undefined) {
          if (!Number.isInteger(forMs) || forMs < 0) throw new Error('for_ms must be a non-negative integer');
          refusals = { status, until: Date.now() + forMs };
          return [200, { ok: true }];
        }
        if (!Number.isInteger(count) || count < 0) throw new Error('count must be a non-negative integer');
        refusals = { status, count };
        return [200, { ok: true }];
      }
      if (route === 'reset' && method === 'POST') {
        const { channel, after_binary: after = 1 } = parseBody();
        const stream = live.get(channel);
        if (!stream) return [404, { error: `no live stream on ${channel}` }];
        if (!Number.isInteger(after) || after < 1) throw new Error('after_binary must be a positive integer');
        stream.resetAfter = after;
        return [200, { attempt_id: stream.session.query.attempt_id }];
      }
      if (route === 'error' && method === 'POST') {
        const body = parseBody();
        const stream = live.get(body.channel);
        if (!stream) return [404, { error: `no live stream on ${body.channel}` }];
        stream.error(body);
        return [200, { attempt_id: stream.session.query.attempt_id }];
      }
      if (route === 'attempt' && method === 'POST') {
        const { attempt_id: id, open_polls: openPolls = 0, page_size: pageSize = 50, receipt = {} } = parseBody();
        if (typeof id !== 'string' || !UUID.test(id)) throw new Error('attempt_id must be a UUID');
        if (!Number.isInteger(openPolls) || openPolls < 0) throw new Error('open_polls must be a non-negative integer');
        if (!Number.isInteger(pageSize) || pageSize < 1) throw new Error('page_size must be a positive integer');
        if (!isPlainObject(receipt)) throw new Error('receipt must be an object');
        Object.assign(attemptRecord(id), { openPolls, pageSize, override: receipt });
        return [200, { ok: true }];
      }
      if (route === 'attempts' && method === 'GET') {
        return [200, [...attempts.values()].map(({ id, receipt, tokens }) => ({ attempt_id: id, receipt, saved_tokens: tokens.length }))];
      }
      if (route === 'send' && method === 'POST') {
        const body = parseBody();
        const stream = live.get(body.channel);
        if (!stream) return [404, { error: `no live stream on ${body.channel}` }];
        if (isPlainObject(body.close)) stream.ws.close(body.close.code ?? 1000, body.close.reason ?? '');
        else stream.ws.send(typeof body.frame === 'string' ? body.frame : JSON.stringify(body.frame));
        return [200, { ok: true }];
      }
      if (route === 'sessions' && method === 'GET') return [200, sessions];
      if (route === 'audio' && method === 'GET') {
        const channel = url.searchParams.get('channel');
        const streams = sessions.filter((session) => session.channel === channel);
        return [
          200,
          streams.map((session) => ({
            attempt_id: session.query.attempt_id,
            frames: session.audio.map(({ offset_ms: offsetMs, pcm }) => ({ offset_ms: offsetMs, pcm: pcm.toString('base64') })),
          })),
        ];
      }
      if (route === 'saved' && method === 'GET') {
        const meeting = (url.searchParams.get('meeting_id') ?? '').toLowerCase();
        return [200, Object.fromEntries(saved.get(meeting) ?? new Map())];
      }
    } catch (error) {
      return [400, { error: error.message }];
    }
    return null;
  }

  // The backend's REST routes beside the socket; null for other paths.
  function handle(method, path, searchParams, bodyText) {
    const attempt = /^\/api\/stt\/attempts\/([^/]+)$/.exec(path);
    if (attempt) {
      if (method !== 'GET') return [405, { error: 'method not allowed' }];
      if (!UUID.test(attempt[1]) || !attempts.has(attempt[1])) return [404, { error: 'unknown attempt' }];
      return attemptAnswer(attempts.get(attempt[1]), searchParams);
    }
    if (path === '/api/usage') {
      if (method !== 'POST') return [405, { error: 'method not allowed' }];
      let body;
      try {
        body = JSON.parse(bodyText);
      } catch {
        return [400, { error: 'body is not JSON' }];
      }
      const keys = isPlainObject(body) ? Object.keys(body).sort().join(',') : '';
      if (keys !== 'seconds,speaker,ts_ms,usd') return [400, { error: 'usage needs seconds, speaker, ts_ms and usd' }];
      return [204, null];
    }
    return null;
  }

  return { upgrade, control, handle, reset, close: () => server.close() };
}
