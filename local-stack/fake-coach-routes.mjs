// The coach routes of the fake backend, answered without a script so the
// local stack has a coach: both coach POSTs stream a short answer as
// server-sent events, the request status finds requests it has seen, and
// the context input takes parts, seals them and forgets them on DELETE.
// A scripted rule's `stream` steps (see normaliseStreamSteps) replace an
// answer's body with bytes written piece by piece, pauses, holds, a stall or
// a cut.

import { createHash } from 'node:crypto';

export const COACH_BODY_LIMIT = 80 * 1024 * 1024;
export const COACH_ANSWER = ['Привет, ', 'мир'];
const COACH_POST = /^\/api\/coach(\/full-context)?$/;
const REQUEST_STATUS = /^\/api\/coach\/requests\/([^/]+)$/;
const CONTEXT_INPUT = /^\/api\/coach\/context-input\/([^/]+)(\/parts|\/seal)?$/;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

export function coachBodyLimit(path) {
  return COACH_POST.test(path) ? COACH_BODY_LIMIT : null;
}

// One step: {write: text}, {write_hex: hex}, {fill: n} (n "x" bytes),
// {wait_ms: n}, {hold: name} (wait until the name is released),
// {destroy: true} (cut the connection), {stall: true} (send nothing more until
// the client goes). After the last step the body ends normally.
export function normaliseStreamSteps(steps) {
  if (!Array.isArray(steps)) throw new Error('stream must be an array of steps');
  return steps.map((step, index) => {
    const where = `stream[${index}]`;
    if (!isPlainObject(step) || Object.keys(step).length !== 1) throw new Error(`${where}: one of write, write_hex, fill, wait_ms, hold, destroy, stall`);
    const [[kind, value]] = Object.entries(step);
    if (kind === 'write') {
      if (typeof value !== 'string') throw new Error(`${where}: write needs a string`);
      return { kind, bytes: Buffer.from(value, 'utf8') };
    }
    if (kind === 'write_hex') {
      if (typeof value !== 'string' || !/^([0-9a-f]{2})*$/.test(value)) throw new Error(`${where}: write_hex needs hex`);
      return { kind: 'write', bytes: Buffer.from(value, 'hex') };
    }
    if (kind === 'fill') {
      if (!Number.isInteger(value) || value < 0) throw new Error(`${where}: fill must be a non-negative integer`);
      return { kind: 'write', bytes: Buffer.alloc(value, 'x') };
    }
    if (kind === 'wait_ms') {
      if (!Number.isInteger(value) || value < 0) throw new Error(`${where}: wait_ms must be a non-negative integer`);
      return { kind, ms: value };
    }
    if (kind === 'hold') {
      if (typeof value !== 'string' || value === '') throw new Error(`${where}: hold needs a name`);
      return { kind, name: value };
    }
    if ((kind === 'destroy' || kind === 'stall') && value === true) return { kind };
    throw new Error(`${where}: unknown step ${kind}`);
  });
}

// The holds of scripted streams: a step {hold: name} goes on once the name is
// released (at once if it was released before); a reset forgets them all.
export function createStreamHolds() {
  let released = new Set();
  let waiting = new Map();
  return {
    wait(name, go) {
      if (released.has(name)) go();
      else waiting.set(name, [...(waiting.get(name) ?? []), go]);
    },
    release(name) {
      released.add(name);
      const goes = waiting.get(name) ?? [];
      waiting.delete(name);
      for (const go of goes) go();
    },
    reset() {
      released = new Set();
      waiting = new Map();
    },
  };
}

// Writes the steps as a chunked body; each write goes out on its own. The
// head goes with the first write, so a stream that begins with destroy
// ends the connection before any response.
export function sendStreamSteps(res, status, headers, steps, holds) {
  const lowered = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  res.writeHead(status, lowered);
  let at = 0;
  let timer = null;
  res.on('close', () => clearTimeout(timer));
  const next = () => {
    if (res.destroyed) return;
    if (at >= steps.length) {
      res.end();
      return;
    }
    const step = steps[at];
    at += 1;
    if (step.kind === 'write') {
      if (res.write(step.bytes)) next();
      else res.once('drain', next);
    } else if (step.kind === 'wait_ms') {
      timer = setTimeout(next, step.ms);
    } else if (step.kind === 'hold') {
      holds.wait(step.name, next);
    } else if (step.kind === 'destroy') {
      res.socket?.destroy();
    }
    // stall: nothing more is written.
  };
  next();
}

const sseEvent = (lines) => `${lines.join('\n')}\n\n`;

export function defaultCoachStream(fullContext) {
  const steps = COACH_ANSWER.map((text) => ({ kind: 'write', bytes: Buffer.from(sseEvent([`data: ${text}`])) }));
  steps.push({ kind: 'write', bytes: Buffer.from(sseEvent(['event: done', 'data: '])) });
  const headers = { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' };
  if (fullContext) headers['x-assistant-context-contract'] = 'full-v1';
  return { status: 200, headers, stream: steps };
}

export function createCoachRoutes() {
  // client_request_id -> {fullContext}
  let seen = new Map();
  // client_request_id -> {parts: Map<index, Buffer>, meeting_id, sealed: ref|null}
  let inputs = new Map();

  const reset = () => {
    seen = new Map();
    inputs = new Map();
  };

  const parse = (bodyText) => {
    try {
      return JSON.parse(bodyText);
    } catch {
      return undefined;
    }
  };

  // A coach request as the backend would check it.
  function coachPost(path, bodyText) {
    const body = parse(bodyText);
    if (!isPlainObject(body) || typeof body.client_request_id !== 'string' || typeof body.meeting_id !== 'string') {
      return [422, { detail: 'body must be a coach request' }];
    }
    const fullContext = path.endsWith('/full-context');
    if (fullContext && (body.context_contract !== 'full-v1' || body.context_complete !== true)) {
      return [409, { detail: { code: 'coach_context_missing' } }];
    }
    if (typeof body.context_ref === 'string') {
      const input = inputs.get(body.client_request_id);
      if (!input || input.sealed !== body.context_ref) return [409, { detail: { code: 'coach_context_missing' } }];
    }
    seen.set(body.client_request_id, { fullContext });
    return defaultCoachStream(fullContext);
  }

  function requestStatus(id) {
    const request = seen.get(id);
    if (!request) return [404, { detail: 'unknown request' }];
    const context = request.fullContext ? { version: 'full-v1', mode: 'full', snapshot_sha256: sha256(id), complete: true } : null;
    return [200, { status: 'completed', response: COACH_ANSWER.join(''), context }];
  }

  function contextPart(id, bodyText) {
    const part = parse(bodyText);
    const keys = ['button', 'context_complete', 'data_base64', 'meeting_id', 'part_count', 'part_index', 'part_sha256', 'total_bytes', 'total_sha256'];
    if (!isPlainObject(part) || keys.some((key) => !(key in part))) return [422, { detail: 'part needs every key' }];
    const bytes = Buffer.from(part.data_base64, 'base64');
    if (bytes.toString('base64') !== part.data_base64 || sha256(bytes) !== part.part_sha256) return [422, { detail: 'part digest' }];
    const input = inputs.get(id) ?? { parts: new Map(), meeting_id: part.meeting_id, sealed: null, count: part.part_count };
    input.parts.set(part.part_index, bytes);
    inputs.set(id, input);
    return [200, { received: true, index: part.part_index }];
  }

  function contextSeal(id, bodyText) {
    const seal = parse(bodyText);
    const input = inputs.get(id);
    if (!isPlainObject(seal) || !input) return [404, { detail: 'no context input' }];
    const ordered = [];
    for (let index = 0; index < input.count; index += 1) {
      if (!input.parts.has(index)) return [409, { detail: { code: 'coach_context_missing' } }];
      ordered.push(input.parts.get(index));
    }
    const whole = Buffer.concat(ordered);
    if (sha256(whole) !== seal.total_sha256 || seal.meeting_id !== input.meeting_id) return [409, { detail: { code: 'coach_context_missing' } }];
    input.sealed = seal.total_sha256;
    return [200, { context_ref: seal.total_sha256, complete: true, bytes: whole.length, parts: input.count }];
  }

  // A coach request answered by a scripted rule, known to the request
  // status as if this backend had answered it.
  function see(path, bodyText) {
    const body = parse(bodyText);
    if (COACH_POST.test(path) && isPlainObject(body) && typeof body.client_request_id === 'string')
      seen.set(body.client_request_id, { fullContext: path.endsWith('/full-context') });
  }

  // [status, body, headers] or a streamed answer, or null for other paths.
  function handle(method, path, bodyText) {
    if (COACH_POST.test(path)) return method === 'POST' ? coachPost(path, bodyText) : [405, { detail: 'method not allowed' }];
    const status = REQUEST_STATUS.exec(path);
    if (status) return method === 'GET' ? requestStatus(decodeURIComponent(status[1])) : [405, { detail: 'method not allowed' }];
    const input = CONTEXT_INPUT.exec(path);
    if (!input) return null;
    const id = decodeURIComponent(input[1]);
    if (input[2] === '/parts' && method === 'POST') return contextPart(id, bodyText);
    if (input[2] === '/seal' && method === 'POST') return contextSeal(id, bodyText);
    if (input[2] === undefined && method === 'DELETE') {
      inputs.delete(id);
      return [204, null];
    }
    return [405, { detail: 'method not allowed' }];
  }

  return { handle, reset, see };
}
