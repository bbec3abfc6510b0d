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
// Control (loopback, under /__control/stt/): POST script {channel, words,
// readiness, lag_ms, produce}; POST kill {channel} drops the channel's
// socket; POST refuse {status, count} refuses the next upgrades; POST send
// {channel, frame} or {channel, close: {code, reason}}; GET sessions;
// GET saved?meeting_id=.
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
  const { channel, words = DEFAULT_WORDS, readiness = 'ready', lag_ms: lagMs = 0, produce = true } = body;
  if (channel !== 'M' && channel !== 'K') throw new Error('channel must be M or K');
  if (!Array.isArray(words) || words.length === 0 || !words.every((w) => typeof w === 'string' && w !== '')) {
    throw new Error('words must be non-empty strings');
  }
  const closing = isPlainObject(readiness) && isPlainObject(readiness.close);
  if (!closing && !READINESS.has(readiness)) throw new Error(`unknown readiness ${JSON.stringify(readiness)}`);
  if (!Number.isInteger(lagMs) || lagMs < 0) throw new Error('lag_ms must be a non-negative integer');
  if (typeof produce !== 'boolean') throw new Error('produce must be a boolean');
  return { channel, words, readiness, lagMs, produce };
}

function defaultScript(channel) {
  return { channel, words: DEFAULT_WORDS, readiness: 'ready', lagMs: 0, produce: true };
}

function peakOf(pcm) {
  let peak = 0;
  for (let i = 0; i + 1 < pcm.length; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
  return peak;
}

// One connected stream and its scripted provider.
class RelayStream {
  constructor(ws, session, script, saved) {
    this.ws = ws;
    this.session = session;
    this.script = script;
    this.saved = saved;
    this.streamId = session.query.attempt_id.replaceAll('-', '');
    this.timeline = ['ready', 'ready-no-attempt', 'other-attempt', 'transcript-first'].includes(script.readiness);
    this.receivedMs = 0;
    this.voicedMs = 0; // non-silent audio since the last word
    this.silentMs = 0;
    this.pending = []; // words not final yet
    this.segment = 0;
    this.wordIndex = 0;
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
    const tokens = this.pending.map((word) => this.token(word, true));
    if (tokens.length > 0) {
      const meeting = this.session.query.meeting_id.toLowerCase();
      const perMeeting = this.saved.get(meeting) ?? new Map();
      this.saved.set(meeting, perMeeting);
      const perAttempt = perMeeting.get(this.session.query.attempt_id) ?? [];
      perAttempt.push(...tokens);
      perMeeting.set(this.session.query.attempt_id, perAttempt);
      this.savedTokens += tokens.length;
      this.segment += 1;
    }
    this.pending = [];
    if (tokens.length > 0 || marker === '<fin>') {
      this.sendJson({ ...this.frameBase('soniox'), tokens: [...tokens, { text: marker, is_final: true }], final_audio_proc_ms: this.receivedMs });
    }
  }

  audio(bytes) {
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
    const ms = Math.floor(pcm.length / 32);
    const at = offsetMs ?? this.receivedMs;
    this.receivedMs += ms;
    this.lastOffsetMs = at + ms;
    if (!this.script.produce) {
      this.sendJson({ ...this.frameBase('soniox'), tokens: [] });
      return;
    }
    if (peakOf(pcm) >= SILENCE_PEAK) {
      this.silentMs = 0;
      this.voicedMs += ms;
      let changed = false;
      while (this.voicedMs >= WORD_MS) {
        this.voicedMs -= WORD_MS;
        const n = this.wordIndex;
        const text = this.script.words[n % this.script.words.length];
        this.pending.push({ text: n === 0 ? text : ` ${text}`, n, recordingMs: at });
        this.wordIndex += 1;
        changed = true;
      }
      this.sendJson({ ...this.frameBase('soniox'), tokens: changed ? this.pending.map((w) => this.token(w, false)) : [] });
    } else {
      this.silentMs += ms;
      if (this.pending.length > 0 && this.silentMs >= END_SILENCE_MS) this.finalizePending('<end>');
      else this.sendJson({ ...this.frameBase('soniox'), tokens: [] });
    }
  }

  text(message) {
    this.session.messages.push({ kind: 'text', text: message });
    if (message === 'finalize') {
      this.finalizePending('<fin>');
    } else if (message === 'InputAudioEnd') {
      this.finalizePending('<end>');
      this.sendJson({
        ...this.frameBase('finished'),
        total_audio_proc_ms: this.receivedMs,
        attempt_receipt: {
          protocol: 'capture-attempt-v1',
          attempt_id: this.session.query.attempt_id,
          state: this.savedTokens > 0 ? 'complete_with_results' : 'complete_empty',
          saved_tokens: this.savedTokens,
          received_audio_ms: this.receivedMs,
          content_cleared_at: null,
        },
      });
    }
  }
}

export function createSttRelay() {
  const server = new WebSocketServer({ noServer: true });
  let scripts;
  let sessions;
  let refusals;
  let live; // channel letter → the last stream of that channel
  let saved; // meeting id → attempt id → final tokens
  const reset = () => {
    scripts = { M: defaultScript('M'), K: defaultScript('K') };
    sessions = [];
    refusals = null;
    live = new Map();
    saved = new Map();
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
    if (refusals !== null && refusals.count > 0) {
      refusals.count -= 1;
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
      sessions.push(session);
      const stream = new RelayStream(ws, session, script, saved);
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
        const { status, count = 1 } = parseBody();
        if (!Number.isInteger(status) || status < 400 || status > 599) throw new Error('status must be 400-599');
        if (!Number.isInteger(count) || count < 0) throw new Error('count must be a non-negative integer');
        refusals = { status, count };
        return [200, { ok: true }];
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
      if (route === 'saved' && method === 'GET') {
        const meeting = (url.searchParams.get('meeting_id') ?? '').toLowerCase();
        return [200, Object.fromEntries(saved.get(meeting) ?? new Map())];
      }
    } catch (error) {
      return [400, { error: error.message }];
    }
    return null;
  }

  return { upgrade, control, reset, close: () => server.close() };
}
