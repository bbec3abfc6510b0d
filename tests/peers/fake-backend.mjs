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

import { realpathSync } from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';

import { createRealm } from './fake-realm.mjs';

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
  const { method = '*', path, status = 200, body, headers = {}, delay_ms = 0, times } = rule;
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
  const unknown = unexpectedKeys(rule, ['method', 'path', 'status', 'body', 'headers', 'delay_ms', 'times']);
  if (unknown.length > 0) throw new Error(`unexpected keys: ${unknown.join(', ')}`);
  return {
    method: method.toUpperCase(),
    path,
    status,
    body,
    headers,
    delayMs: delay_ms,
    remaining: times ?? Infinity,
  };
}

function ruleMatches(rule, method, path) {
  return rule.remaining > 0 && rule.path === path && (rule.method === '*' || rule.method === method);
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

export function createFakeBackend() {
  let recorded = [];
  // Earliest rule with uses left wins, so a test can queue a sequence
  // (say two 503s, then a slow 204) by adding rules in order.
  let rules = [];
  // The identity realm's token and userinfo routes (fake-realm.mjs).
  const realm = createRealm();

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
    if (route === 'requests' && method === 'GET') {
      const only = url.searchParams.get('path');
      send(res, 200, only === null ? recorded : recorded.filter((r) => r.path === only));
    } else if (route === 'reset' && method === 'POST') {
      recorded = [];
      rules = [];
      realm.reset();
      send(res, 204);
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
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) tooLarge = true;
      else chunks.push(chunk);
    });
    req.on('end', () => {
      const url = new URL(req.url ?? '/', `http://${HOST}`);
      const path = url.pathname;
      const method = (req.method ?? 'GET').toUpperCase();
      const bodyText = Buffer.concat(chunks).toString('utf8');

      if (path.startsWith(CONTROL_PREFIX)) {
        control(method, path, url, bodyText, res, req.headers.host ?? HOST);
        return;
      }

      const record = {
        method,
        path,
        query: queryObject(url.searchParams),
        headers: Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k.toLowerCase(), Array.isArray(v) ? v.join(', ') : v])),
        body: bodyText,
        ts_ms: arrivedMs,
        status: null,
      };
      recorded.push(record);

      if (tooLarge) {
        record.status = 413;
        send(res, 413, { error: 'body too large' });
        return;
      }

      const rule = rules.find((r) => ruleMatches(r, method, path));
      let answer;
      if (rule) {
        rule.remaining -= 1;
        answer = { status: rule.status, body: rule.body, headers: rule.headers, delayMs: rule.delayMs };
      } else {
        const [status, body, headers = {}] = realm.handle(method, path, record.headers, bodyText) ?? builtIn(method, path, bodyText);
        answer = { status, body, headers, delayMs: 0 };
      }
      // Status is filled in at answer time, so a still-delayed request shows null.
      const reply = () => {
        record.status = answer.status;
        send(res, answer.status, answer.body, answer.headers);
      };
      if (answer.delayMs > 0) {
        const timer = setTimeout(reply, answer.delayMs);
        res.on('close', () => clearTimeout(timer));
      } else {
        reply();
      }
    });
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
