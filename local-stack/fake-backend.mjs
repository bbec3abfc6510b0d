#!/usr/bin/env node
// A scriptable stand-in for the maker's backend. Tests start it on loopback,
// read the port from its first stdout line, drive it through /__control/ and
// stop it with SIGTERM or by closing its stdin.
//
//   node fake-backend.mjs [--port N] [--ignore-stdin]
//
// stdout carries exactly one line, {"port":N}; diagnostics go to stderr.
//
// It also plays the identity realm (fake-realm.mjs): the token and userinfo
// routes under /realms/<name>/protocol/openid-connect/, with sessions minted
// through POST /__control/realm/session and revoked through
// POST /__control/realm/revoke. Scripted answers win over these routes too.
//
// The microphone-test WebSocket "/api/stt/mic-test" follows a script set
// through POST /__control/mic-test/script (see normaliseMicTestScript); each
// connection is also recorded as a request, and what the client sent is
// listed by GET /__control/mic-test/sessions. Until a script is set (and
// again after a reset) it answers voiced audio with made-up words, as the
// relay's provider does: interim texts while they come, a final text after
// a pause or at "stop".
//
// The speech-to-text relay WebSocket "/api/stt" and its control routes
// under /__control/stt/ live in fake-stt-relay.mjs.
//
// The routes of the proxy commands (meetings API questions and attachments,
// the coach contract, account deletion, account portal, avatar, catalogues)
// have built-in answers in fake-proxy-routes.mjs; the meeting recovery and
// finish routes, ahead of them, in fake-recovery-routes.mjs, with meetings
// registered and read through /__control/meetings/{id}. Every request is recorded
// with its target as sent (`url`), its body size and, for multipart bodies,
// its parts in order and whether the whole answer went out; a scripted rule
// may send `body_bytes` bytes, `chunked` without Content-Length.
//
// Questions over a meeting (answers with turn ids, request status polls that
// find every ask the backend received) and the meeting e-mail ("partial"
// answers, the idempotency keys sent) live in fake-ask-email-routes.mjs.
//
// The coach routes (both coach POSTs as server-sent events, the request
// status, the context input) have built-in answers in fake-coach-routes.mjs;
// a scripted rule's `stream` steps write a body piece by piece, with pauses,
// holds (released through POST /__control/stream/release {"name": …}), a
// stall or a cut, and its `seen` makes the request status know the coach
// request it answered. Every record also holds the request's header names in
// the order they arrived (`header_order`) and the SHA-256 of its body.

import { createHash } from 'node:crypto';
import { realpathSync } from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';

import { WebSocketServer } from 'ws';

import { createAskEmailRoutes } from './fake-ask-email-routes.mjs';
import { bodyLimitFor, createProxyRoutes, parseMultipart } from './fake-proxy-routes.mjs';
import { coachBodyLimit, createCoachRoutes, createStreamHolds, normaliseStreamSteps, sendStreamSteps } from './fake-coach-routes.mjs';
import { createKnowledgeRoutes } from './fake-knowledge-routes.mjs';
import { createMeetingDetailRoutes } from './fake-meeting-detail-routes.mjs';
import { createMeetingListRoutes } from './fake-meeting-list-routes.mjs';
import { createRealm } from './fake-realm.mjs';
import { CONTROL_CONFLICT, CONTROL_MEETING, createRecoveryRoutes } from './fake-recovery-routes.mjs';
import { createSttRelay, SpokenWords, STT_CONTROL, STT_PATH } from './fake-stt-relay.mjs';
import { createTranscriptRoutes } from './fake-transcript-routes.mjs';

const HOST = '127.0.0.1';
const MAX_BODY_BYTES = 8 * 1024 * 1024;
const CONTROL_PREFIX = '/__control/';

export function parseArgs(argv) {
  const options = { port: 0, ignoreStdin: false };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--port') {
      const port = Number(argv[i + 1]);
      if (!Number.isInteger(port) || port < 0 || port > 65535) {
        throw new Error(`--port needs a number 0..65535, got ${argv[i + 1]}`);
      }
      options.port = port;
      i += 1;
    } else if (arg === '--ignore-stdin') {
      // For running by hand in the background, where stdin may be /dev/null.
      options.ignoreStdin = true;
    } else {
      throw new Error(`unknown argument ${arg}`);
    }
  }
  return options;
}

// --- /api/logs body shape ---------------------------------------------------

const LOG_BODY_KEYS = ['app_version', 'events', 'os', 'session_id'];
const LOG_EVENT_KEYS = ['level', 'message', 'target', 'ts_ms'];
const KNOWN_OS = new Set(['linux', 'windows']);

const isPlainObject = (value) =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function unexpectedKeys(object, allowed) {
  return Object.keys(object).filter((key) => !allowed.includes(key));
}

// Returns null when the body is well formed, else the reason it is not.
// Unknown keys are rejected too, so a client that drifts from the agreed
// shape fails its tests instead of passing silently.
export function logBodyProblem(text) {
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    return 'body is not JSON';
  }
  if (!isPlainObject(body)) return 'body is not a JSON object';
  const extra = unexpectedKeys(body, LOG_BODY_KEYS);
  if (extra.length > 0) return `unexpected keys: ${extra.join(', ')}`;
  if (typeof body.app_version !== 'string' || body.app_version === '') {
    return 'app_version must be a non-empty string';
  }
  if (typeof body.session_id !== 'string' || body.session_id === '') {
    return 'session_id must be a non-empty string';
  }
  if (!KNOWN_OS.has(body.os)) return 'os must be "linux" or "windows"';
  if (!Array.isArray(body.events)) return 'events must be an array';
  for (const [index, event] of body.events.entries()) {
    if (!isPlainObject(event)) return `events[${index}] is not an object`;
    const extraInEvent = unexpectedKeys(event, LOG_EVENT_KEYS);
    if (extraInEvent.length > 0) {
      return `events[${index}] has unexpected keys: ${extraInEvent.join(', ')}`;
    }
    for (const key of ['level', 'message', 'target']) {
      if (typeof event[key] !== 'string') return `events[${index}].${key} must be a string`;
    }
    if (!Number.isSafeInteger(event.ts_ms) || event.ts_ms < 0) {
      return `events[${index}].ts_ms must be a non-negative integer`;
    }
  }
  return null;
}

// --- scripted answers -------------------------------------------------------

// Checks a /__control/script rule and fills its defaults; throws on a bad rule.
export function normaliseRule(rule) {
  if (!isPlainObject(rule)) throw new Error('rule must be a JSON object');
  const { method = '*', path, status = 200, body, headers = {}, delay_ms = 0, times, body_bytes, chunked = false, stream, seen = false } = rule;
  if (typeof path !== 'string' || !path.startsWith('/')) {
    throw new Error('path must be a string starting with /');
  }
  if (path.startsWith(CONTROL_PREFIX)) throw new Error('control routes cannot be scripted');
  if (typeof method !== 'string' || method === '') throw new Error('method must be a string');
  if (!Number.isInteger(status) || status < 100 || status > 599) {
    throw new Error('status must be an integer 100..599');
  }
  if (!isPlainObject(headers) || Object.values(headers).some((v) => typeof v !== 'string')) {
    throw new Error('headers must be an object of strings');
  }
  if (!Number.isInteger(delay_ms) || delay_ms < 0) {
    throw new Error('delay_ms must be a non-negative integer');
  }
  if (times !== undefined && (!Number.isInteger(times) || times < 1)) {
    throw new Error('times must be a positive integer when given');
  }
  // body_bytes: a body of that many "x" bytes instead of `body`; chunked:
  // sent in pieces without Content-Length.
  if (body_bytes !== undefined && (!Number.isInteger(body_bytes) || body_bytes < 0)) {
    throw new Error('body_bytes must be a non-negative integer when given');
  }
  if (typeof chunked !== 'boolean') throw new Error('chunked must be a boolean');
  // seen: a coach request the rule answers still counts as received, so
  // its request status knows it (as after a stream cut on the way back).
  if (typeof seen !== 'boolean') throw new Error('seen must be a boolean');
  const steps = stream === undefined ? undefined : normaliseStreamSteps(stream);
  const unknown = unexpectedKeys(rule, ['method', 'path', 'status', 'body', 'headers', 'delay_ms', 'times', 'body_bytes', 'chunked', 'stream', 'seen']);
  if (unknown.length > 0) throw new Error(`unexpected keys: ${unknown.join(', ')}`);
  return {
    method: method.toUpperCase(),
    path,
    status,
    body,
    headers,
    delayMs: delay_ms,
    remaining: times ?? Infinity,
    bodyBytes: body_bytes,
    chunked,
    stream: steps,
    seen,
  };
}

function ruleMatches(rule, method, path) {
  return rule.remaining > 0 && rule.path === path && (rule.method === '*' || rule.method === method);
}

// --- the microphone-test WebSocket --------------------------------------------

export const MIC_TEST_PATH = '/api/stt/mic-test';
const MIC_TEST_WORDS = ['hello', 'from', 'the', 'microphone', 'test'];

// One step of a script: send a JSON value as text (a string goes as it is),
// send bytes given in hex, close with a code and reason, stop reading what
// the client sends (it then fills the connection until its sends wait), or
// wait.
function normaliseStep(step, where) {
  if (!isPlainObject(step) || Object.keys(step).length !== 1) {
    throw new Error(`${where}: a step is an object with one of send, send_binary, close, stop_reading, wait_ms`);
  }
  const [[kind, value]] = Object.entries(step);
  if (kind === 'send') return { kind, text: typeof value === 'string' ? value : JSON.stringify(value) };
  if (kind === 'send_binary') {
    if (typeof value !== 'string' || !/^([0-9a-f]{2})*$/.test(value)) throw new Error(`${where}: send_binary needs hex`);
    return { kind, bytes: Buffer.from(value, 'hex') };
  }
  if (kind === 'close') {
    if (!isPlainObject(value)) throw new Error(`${where}: close needs {code, reason}`);
    const { code = 1000, reason = '' } = value;
    const valid = code === 1000 || (code >= 1001 && code <= 1014 && ![1004, 1005, 1006].includes(code)) || (code >= 3000 && code <= 4999);
    if (!Number.isInteger(code) || !valid) throw new Error(`${where}: close code ${code} cannot be sent`);
    if (typeof reason !== 'string') throw new Error(`${where}: close reason must be a string`);
    return { kind, code, reason };
  }
  if (kind === 'stop_reading') {
    if (value !== true) throw new Error(`${where}: stop_reading must be true`);
    return { kind };
  }
  if (kind === 'wait_ms') {
    if (!Number.isInteger(value) || value < 0) throw new Error(`${where}: wait_ms must be a non-negative integer`);
    return { kind, ms: value };
  }
  throw new Error(`${where}: unknown step ${kind}`);
}

function normaliseSteps(steps, where) {
  if (!Array.isArray(steps)) throw new Error(`${where} must be an array of steps`);
  return steps.map((step, index) => normaliseStep(step, `${where}[${index}]`));
}

// {on_open, on_audio: [{after_bytes, steps}], on_stop, reject_status}; every
// key optional. Without on_stop the text "stop" is answered by a normal close.
export function normaliseMicTestScript(script) {
  if (!isPlainObject(script)) throw new Error('script must be a JSON object');
  const unknown = unexpectedKeys(script, ['on_open', 'on_audio', 'on_stop', 'reject_status']);
  if (unknown.length > 0) throw new Error(`unexpected keys: ${unknown.join(', ')}`);
  const { on_open = [], on_audio = [], on_stop = [{ close: { code: 1000 } }], reject_status } = script;
  if (reject_status !== undefined && (!Number.isInteger(reject_status) || reject_status < 400 || reject_status > 599)) {
    throw new Error('reject_status must be an integer 400..599');
  }
  if (!Array.isArray(on_audio)) throw new Error('on_audio must be an array');
  const audio = on_audio.map((rule, index) => {
    if (!isPlainObject(rule) || !Number.isInteger(rule.after_bytes) || rule.after_bytes < 1) {
      throw new Error(`on_audio[${index}] needs after_bytes, a positive integer`);
    }
    const extra = unexpectedKeys(rule, ['after_bytes', 'steps']);
    if (extra.length > 0) throw new Error(`on_audio[${index}]: unexpected keys: ${extra.join(', ')}`);
    return { afterBytes: rule.after_bytes, steps: normaliseSteps(rule.steps ?? [], `on_audio[${index}].steps`), done: false };
  });
  return {
    onOpen: normaliseSteps(on_open, 'on_open'),
    onAudio: audio,
    onStop: normaliseSteps(on_stop, 'on_stop'),
    rejectStatus: reject_status,
    cannedWords: false,
  };
}

// What a connection meets while no script is set: made-up words for voiced
// audio, and the default close on "stop".
function unscriptedMicTest() {
  return { ...normaliseMicTestScript({}), cannedWords: true };
}

function refuseUpgrade(socket, status) {
  socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? 'Refused'}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

// Runs one connection: steps go out in order, one at a time.
function serveMicTest(ws, script, session) {
  let queue = Promise.resolve();
  const run = (steps) => {
    queue = queue.then(async () => {
      for (const step of steps) {
        if (ws.readyState !== ws.OPEN) return;
        if (step.kind === 'send') ws.send(step.text);
        else if (step.kind === 'send_binary') ws.send(step.bytes);
        else if (step.kind === 'close') {
          session.server_close = { code: step.code, reason: step.reason };
          ws.close(step.code, step.reason);
        } else if (step.kind === 'stop_reading') ws._socket.pause();
        else await new Promise((resolve) => setTimeout(resolve, step.ms));
      }
    });
  };
  // Each connection has its own copy of the audio thresholds.
  const audio = script.onAudio.map((rule) => ({ ...rule }));
  const speech = script.cannedWords ? new SpokenWords(MIC_TEST_WORDS) : null;
  const joined = (words) => words.map((word) => word.text).join('');
  const transcript = (message) => run([{ kind: 'send', text: JSON.stringify({ type: 'transcript', ...message }) }]);
  ws.on('message', (data, isBinary) => {
    if (isBinary) {
      session.binary_messages += 1;
      session.binary_bytes += data.length;
      if (session.first_binary_hex === '') session.first_binary_hex = data.subarray(0, 16).toString('hex');
      // The loudest sample, reading the audio as 16-bit little-endian PCM.
      for (let at = 0; at + 1 < data.length; at += 2) session.pcm_peak = Math.max(session.pcm_peak, Math.abs(data.readInt16LE(at)));
      for (const rule of audio) {
        if (!rule.done && session.binary_bytes >= rule.afterBytes) {
          rule.done = true;
          run(rule.steps);
        }
      }
      const heard = speech?.hear(data, 0);
      if (heard === 'words') transcript({ interim_text: joined(speech.pending) });
      else if (heard === 'end') transcript({ final_text: joined(speech.take()), interim_text: '' });
      return;
    }
    const text = data.toString('utf8');
    session.texts.push(text);
    if (text === 'stop') {
      // Words still pending are kept, as a final text before the close.
      if (speech && speech.pending.length > 0) transcript({ final_text: joined(speech.take()), interim_text: '' });
      run(script.onStop);
    }
  });
  ws.on('close', (code, reason) => {
    session.closed = { code, reason: reason.toString('utf8') };
  });
  run(script.onOpen);
}

// --- the server -------------------------------------------------------------

function queryObject(searchParams) {
  const query = {};
  for (const key of new Set(searchParams.keys())) {
    const values = searchParams.getAll(key);
    query[key] = values.length === 1 ? values[0] : values;
  }
  return query;
}

function send(res, status, body, headers = {}) {
  const lowered = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  let payload = '';
  if (body !== undefined && body !== null) {
    if (typeof body === 'string') {
      payload = body;
    } else {
      payload = JSON.stringify(body);
      lowered['content-type'] ??= 'application/json';
    }
  }
  if (status === 204 || status === 304) payload = '';
  res.writeHead(status, lowered);
  res.end(payload);
}

// A scripted body of `bytes` "x" bytes (or the given body), optionally in
// 64 KiB pieces without Content-Length (chunked transfer coding).
function sendStreamed(res, status, body, headers, bytes, chunked) {
  const lowered = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  let payload;
  if (bytes !== undefined) payload = Buffer.alloc(bytes, 'x');
  else if (body === undefined || body === null) payload = Buffer.alloc(0);
  else if (typeof body === 'string') payload = Buffer.from(body, 'utf8');
  else {
    payload = Buffer.from(JSON.stringify(body), 'utf8');
    lowered['content-type'] ??= 'application/json';
  }
  if (!chunked) lowered['content-length'] = String(payload.length);
  res.writeHead(status, lowered);
  const piece = 64 * 1024;
  let at = 0;
  const pump = () => {
    while (at < payload.length) {
      const end = Math.min(at + piece, payload.length);
      const more = res.write(payload.subarray(at, end));
      at = end;
      if (!more) {
        res.once('drain', pump);
        return;
      }
    }
    res.end();
  };
  pump();
}

export function createFakeBackend() {
  let recorded = [];
  // Earliest rule with uses left wins, so a test can queue a sequence
  // (say two 503s, then a slow 204) by adding rules in order.
  let rules = [];
  // While set (POST /__control/unavailable {"on": true}), every request
  // outside the control routes answers 503: the backend is down.
  let unavailable = false;
  // The identity realm's token and userinfo routes (fake-realm.mjs).
  const realm = createRealm();
  // The meetings, deletion and portal routes of the proxy commands.
  const proxyRoutes = createProxyRoutes();
  // The meetings' recovery resource, readback and finish.
  const recoveryRoutes = createRecoveryRoutes();
  // The saved transcript and chat pages of those meetings.
  const transcriptRoutes = createTranscriptRoutes(recoveryRoutes);
  // Their lists and search, newest first.
  const meetingListRoutes = createMeetingListRoutes(recoveryRoutes);
  // Questions over a meeting with their status polls, and the meeting e-mail.
  const askEmailRoutes = createAskEmailRoutes(() => recorded);
  // Their title and summary edits, regenerated summaries and resumes.
  const meetingDetailRoutes = createMeetingDetailRoutes(recoveryRoutes);
  // The coach's streams, request status and context input.
  const coachRoutes = createCoachRoutes();
  const streamHolds = createStreamHolds();
  // Profiles and their knowledge bases (fake-knowledge-routes.mjs).
  const knowledgeRoutes = createKnowledgeRoutes();
  // The microphone-test WebSocket: the script for new connections and what
  // each connection brought.
  let micTestScript = unscriptedMicTest();
  let micTestSessions = [];
  const sockets = new WebSocketServer({ noServer: true });
  // The speech-to-text relay.
  const sttRelay = createSttRelay({
    onClosed: (meetingId, streamId) => recoveryRoutes.closeStream(meetingId, streamId),
    onFinals: (meetingId, tokens) => recoveryRoutes.saveTokens(meetingId, tokens),
  });

  function builtIn(method, path, bodyText) {
    if (path === '/health') {
      return method === 'GET' ? [200, { status: 'ok' }] : [405, { error: 'method not allowed' }];
    }
    if (path === '/api/logs') {
      if (method !== 'POST') return [405, { error: 'method not allowed' }];
      const problem = logBodyProblem(bodyText);
      return problem === null ? [204, null] : [400, { error: problem }];
    }
    return [404, { error: 'not found', path }];
  }

  function control(method, path, url, bodyText, res, host) {
    const route = path.slice(CONTROL_PREFIX.length);
    const relayAnswer = route.startsWith(STT_CONTROL) ? sttRelay.control(method, route.slice(STT_CONTROL.length), url, bodyText) : null;
    if (relayAnswer !== null) {
      send(res, ...relayAnswer);
      return;
    }
    const listControl = meetingListRoutes.control(method, route, bodyText);
    if (listControl) {
      send(res, ...listControl);
      return;
    }
    const askEmailControl = askEmailRoutes.control(method, route, bodyText);
    if (askEmailControl) {
      send(res, ...askEmailControl);
      return;
    }
    const transcriptControl = transcriptRoutes.control(method, route, bodyText);
    if (transcriptControl) {
      send(res, ...transcriptControl);
      return;
    }
    if (route === 'requests' && method === 'GET') {
      const only = url.searchParams.get('path');
      const chosen = only === null ? recorded : recorded.filter((r) => r.path === only);
      // bodies=0 leaves the body texts out (large uploads make large lists).
      send(res, 200, url.searchParams.get('bodies') === '0' ? chosen.map((r) => ({ ...r, body: null })) : chosen);
    } else if (route === 'unavailable' && method === 'POST') {
      try {
        const on = JSON.parse(bodyText).on;
        if (typeof on !== 'boolean') throw new Error('on must be a boolean');
        unavailable = on;
        send(res, 200, { unavailable });
      } catch (error) {
        send(res, 400, { error: error.message });
      }
    } else if (route === 'reset' && method === 'POST') {
      recorded = [];
      rules = [];
      unavailable = false;
      realm.reset();
      proxyRoutes.reset();
      recoveryRoutes.reset();
      transcriptRoutes.reset();
      askEmailRoutes.reset();
      coachRoutes.reset();
      streamHolds.reset();
      knowledgeRoutes.reset();
      micTestScript = unscriptedMicTest();
      micTestSessions = [];
      sttRelay.reset();
      send(res, 204);
    } else if (route === 'mic-test/script' && method === 'POST') {
      try {
        micTestScript = normaliseMicTestScript(JSON.parse(bodyText));
        send(res, 200, { ok: true });
      } catch (error) {
        send(res, 400, { error: error.message });
      }
    } else if (route === 'mic-test/sessions' && method === 'GET') {
      send(res, 200, micTestSessions);
    } else if (route === 'realm/session' && method === 'POST') {
      try {
        send(res, 200, realm.startSession(JSON.parse(bodyText), host));
      } catch (error) {
        send(res, 400, { error: error.message });
      }
    } else if (route === 'realm/revoke' && method === 'POST') {
      let sub;
      try {
        sub = bodyText === '' ? undefined : JSON.parse(bodyText).sub;
      } catch {
        send(res, 400, { error: 'body is not JSON' });
        return;
      }
      realm.revoke(sub);
      send(res, 204);
    } else if (route === CONTROL_CONFLICT && method === 'POST') {
      try {
        send(res, 200, recoveryRoutes.scriptConflict(JSON.parse(bodyText)));
      } catch (error) {
        send(res, 400, { error: error.message });
      }
    } else if (CONTROL_MEETING.test(route) && (method === 'POST' || method === 'GET')) {
      const id = CONTROL_MEETING.exec(route)[1];
      if (method === 'GET') {
        const meeting = recoveryRoutes.describe(id);
        send(res, meeting ? 200 : 404, meeting ?? { error: 'unknown meeting' });
        return;
      }
      try {
        send(res, 200, recoveryRoutes.configure(id, JSON.parse(bodyText)));
      } catch (error) {
        send(res, 400, { error: error.message });
      }
    } else if (route === 'stream/release' && method === 'POST') {
      try {
        const { name } = JSON.parse(bodyText);
        if (typeof name !== 'string' || name === '') throw new Error('name must be a non-empty string');
        streamHolds.release(name);
        send(res, 204);
      } catch (error) {
        send(res, 400, { error: error.message });
      }
    } else if (route === 'script' && method === 'POST') {
      try {
        rules.push(normaliseRule(JSON.parse(bodyText)));
        send(res, 200, { rules: rules.length });
      } catch (error) {
        send(res, 400, { error: error.message });
      }
    } else {
      send(res, 404, { error: 'unknown control route', path });
    }
  }

  const server = http.createServer((req, res) => {
    const arrivedMs = Date.now();
    const chunks = [];
    let size = 0;
    let tooLarge = false;
    const requestPath = new URL(req.url ?? '/', `http://${HOST}`).pathname;
    const bodyLimit = coachBodyLimit(requestPath) ?? bodyLimitFor(requestPath, MAX_BODY_BYTES);
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > bodyLimit) tooLarge = true;
      else chunks.push(chunk);
    });
    req.on('end', () => {
      const url = new URL(req.url ?? '/', `http://${HOST}`);
      const path = url.pathname;
      const method = (req.method ?? 'GET').toUpperCase();
      const bodyBuffer = Buffer.concat(chunks);
      // Routes see every body within their limit; records keep only the
      // text of bodies up to 8 MiB.
      const fullText = tooLarge ? '' : bodyBuffer.toString('utf8');
      const bodyText = size > MAX_BODY_BYTES ? '' : fullText;

      if (path.startsWith(CONTROL_PREFIX)) {
        control(method, path, url, bodyText, res, req.headers.host ?? HOST);
        return;
      }

      const record = {
        method,
        path,
        query: queryObject(url.searchParams),
        headers: Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k.toLowerCase(), Array.isArray(v) ? v.join(', ') : v])),
        header_order: req.rawHeaders.filter((_, index) => index % 2 === 0).map((name) => name.toLowerCase()),
        body: bodyText,
        body_sha256: tooLarge ? null : createHash('sha256').update(bodyBuffer).digest('hex'),
        ts_ms: arrivedMs,
        status: null,
        // The request target as sent, the body's size in bytes, and the
        // parts of a multipart body (the body text is left out above 8 MiB).
        url: req.url ?? '/',
        body_size: size,
        parts: tooLarge ? null : parseMultipart(req.headers['content-type'], bodyBuffer),
        // Whether the whole answer went out: null until the exchange ends,
        // false when the client left before the end of the body.
        reply_complete: null,
      };
      res.on('close', () => {
        record.reply_complete = res.writableFinished;
      });
      recorded.push(record);

      if (tooLarge) {
        record.status = 413;
        send(res, 413, { error: 'body too large' });
        return;
      }

      const rule = rules.find((r) => ruleMatches(r, method, path));
      let answer;
      if (unavailable) {
        answer = { status: 503, body: { detail: 'Service Unavailable' }, headers: {}, delayMs: 0 };
      } else if (rule) {
        rule.remaining -= 1;
        if (rule.seen) coachRoutes.see(path, fullText);
        answer = {
          status: rule.status,
          body: rule.body,
          headers: rule.headers,
          delayMs: rule.delayMs,
          bodyBytes: rule.bodyBytes,
          chunked: rule.chunked,
          stream: rule.stream,
        };
      } else {
        const routed =
          realm.handle(method, path, record.headers, fullText) ??
          transcriptRoutes.handle(method, path, url.searchParams) ??
          sttRelay.handle(method, path, url.searchParams, fullText) ??
          meetingListRoutes.handle(method, path, url.searchParams) ??
          askEmailRoutes.handle(method, path, record) ??
          meetingDetailRoutes.handle(method, path, fullText) ??
          recoveryRoutes.handle(method, path, fullText) ??
          knowledgeRoutes.handle(method, path, fullText, record.parts, record.query) ??
          proxyRoutes.handle(method, path, fullText, record.parts) ??
          coachRoutes.handle(method, path, fullText) ??
          builtIn(method, path, fullText);
        if (Array.isArray(routed)) {
          const [status, body, headers = {}, delayMs = 0] = routed;
          answer = { status, body, headers, delayMs };
        } else {
          answer = { delayMs: 0, ...routed };
        }
      }
      // Status is filled in at answer time, so a still-delayed request shows null.
      const reply = () => {
        record.status = answer.status;
        if (answer.stream !== undefined) {
          sendStreamSteps(res, answer.status, answer.headers ?? {}, answer.stream, streamHolds);
        } else if (answer.bodyBytes !== undefined || answer.chunked) {
          sendStreamed(res, answer.status, answer.body, answer.headers, answer.bodyBytes, answer.chunked);
        } else {
          send(res, answer.status, answer.body, answer.headers);
        }
      };
      if (answer.delayMs > 0) {
        const timer = setTimeout(reply, answer.delayMs);
        res.on('close', () => clearTimeout(timer));
      } else {
        reply();
      }
    });
  });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', `http://${HOST}`);
    const headers = Object.fromEntries(
      Object.entries(req.headers).map(([k, v]) => [k.toLowerCase(), Array.isArray(v) ? v.join(', ') : v]),
    );
    const record = {
      method: (req.method ?? 'GET').toUpperCase(),
      path: url.pathname,
      query: queryObject(url.searchParams),
      headers,
      body: '',
      ts_ms: Date.now(),
      status: null,
    };
    if (url.pathname.startsWith(CONTROL_PREFIX)) {
      refuseUpgrade(socket, 404);
      return;
    }
    recorded.push(record);
    if (url.pathname === STT_PATH) {
      sttRelay.upgrade(req, socket, head, record, refuseUpgrade);
      return;
    }
    if (url.pathname !== MIC_TEST_PATH) {
      record.status = 404;
      refuseUpgrade(socket, 404);
      return;
    }
    const script = micTestScript;
    if (script.rejectStatus !== undefined) {
      record.status = script.rejectStatus;
      refuseUpgrade(socket, script.rejectStatus);
      return;
    }
    sockets.handleUpgrade(req, socket, head, (ws) => {
      record.status = 101;
      const session = {
        query: record.query,
        headers,
        binary_messages: 0,
        binary_bytes: 0,
        first_binary_hex: '',
        pcm_peak: 0,
        texts: [],
        server_close: null,
        closed: null,
      };
      micTestSessions.push(session);
      serveMicTest(ws, script, session);
    });
  });
  server.on('close', () => {
    sockets.close();
    sttRelay.close();
  });
  return server;
}

function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`fake-backend: ${error.message}\n`);
    process.exit(2);
  }

  const server = createFakeBackend();
  const stop = () => {
    server.closeAllConnections?.();
    server.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (!options.ignoreStdin) {
    // The parent holds our stdin; when it dies, the pipe closes and so do we.
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }

  server.on('error', (error) => {
    process.stderr.write(`fake-backend: ${error.message}\n`);
    process.exit(1);
  });
  server.listen(options.port, HOST, () => {
    process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
  });
}

const startedDirectly =
  process.argv[1] !== undefined && pathToFileURL(realpathSync(process.argv[1])).href === import.meta.url;
if (startedDirectly) {
  main();
}
