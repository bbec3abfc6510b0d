// Self-test of the fake backend: started as the tests start it, as a child
// process that reports its port on stdout.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { after, before, beforeEach, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import WebSocket from 'ws';

const SCRIPT = fileURLToPath(new URL('./fake-backend.mjs', import.meta.url));

async function startPeer(args = []) {
  const child = spawn(process.execPath, [SCRIPT, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const [first] = await Promise.race([
    once(lines, 'line'),
    once(child, 'exit').then(([code]) => {
      throw new Error(`peer exited early with ${code}`);
    }),
  ]);
  const { port } = JSON.parse(first);
  return { child, port, base: `http://127.0.0.1:${port}` };
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return once(child, 'exit');
}

const validLogBody = () => ({
  app_version: '1.4.0',
  events: [{ level: 'info', message: 'app: started', target: 'briva_assistant_lib::app', ts_ms: 1700000000000 }],
  os: 'linux',
  session_id: 'a1b2',
});

describe('fake backend', { timeout: 20000 }, () => {
  let peer;
  const url = (path) => `${peer.base}${path}`;
  const postJson = (path, body, headers = {}) =>
    fetch(url(path), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    });
  const recorded = async (path) => {
    const query = path === undefined ? '' : `?path=${encodeURIComponent(path)}`;
    const res = await fetch(url(`/__control/requests${query}`));
    assert.equal(res.status, 200);
    return res.json();
  };
  const script = async (rule) => {
    const res = await postJson('/__control/script', rule);
    assert.equal(res.status, 200, await res.clone().text());
  };

  before(async () => {
    peer = await startPeer();
  });
  after(async () => {
    peer.child.kill('SIGTERM');
    await exited(peer.child);
  });
  beforeEach(async () => {
    const res = await fetch(url('/__control/reset'), { method: 'POST' });
    assert.equal(res.status, 204);
  });

  it('listens on 127.0.0.1 only', async () => {
    assert.ok(peer.port > 0);
    // Another loopback address reaches the same host but not a socket bound to 127.0.0.1.
    const socket = net.connect({ host: '127.0.0.2', port: peer.port });
    const outcome = await new Promise((resolve) => {
      socket.once('connect', () => resolve('connected'));
      socket.once('error', (error) => resolve(error.code));
    });
    socket.destroy();
    assert.equal(outcome, 'ECONNREFUSED');
  });

  it('answers /health', async () => {
    const res = await fetch(url('/health'));
    assert.equal(res.status, 200);
    assert.deepEqual(await res.json(), { status: 'ok' });
  });

  it('accepts a well-formed log upload and records it', async () => {
    const body = validLogBody();
    body.os = 'windows';
    const before = Date.now();
    const res = await postJson('/api/logs?attempt=2&tag=a&tag=b', body, { 'X-Session-Token': 'abc' });
    assert.equal(res.status, 204);

    const [request] = await recorded('/api/logs');
    assert.equal(request.method, 'POST');
    assert.equal(request.path, '/api/logs');
    assert.deepEqual(request.query, { attempt: '2', tag: ['a', 'b'] });
    assert.equal(request.headers['x-session-token'], 'abc');
    assert.equal(request.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(request.body), body);
    assert.equal(request.status, 204);
    assert.ok(request.ts_ms >= before && request.ts_ms <= Date.now());
  });

  it('rejects malformed log uploads with 400 and still records them', async () => {
    const cases = [
      ['not JSON', '{"app_version":'],
      ['array body', '[]'],
      ['missing session_id', (() => { const b = validLogBody(); delete b.session_id; return b; })()],
      ['empty app_version', { ...validLogBody(), app_version: '' }],
      ['unknown os', { ...validLogBody(), os: 'macos' }],
      ['events not an array', { ...validLogBody(), events: {} }],
      ['event not an object', { ...validLogBody(), events: ['x'] }],
      ['event missing level', { ...validLogBody(), events: [{ message: 'm', target: 't', ts_ms: 1 }] }],
      ['ts_ms as text', { ...validLogBody(), events: [{ level: 'info', message: 'm', target: 't', ts_ms: '1' }] }],
      ['fractional ts_ms', { ...validLogBody(), events: [{ level: 'info', message: 'm', target: 't', ts_ms: 1.5 }] }],
      ['extra top-level key', { ...validLogBody(), user: 'x' }],
      ['extra event key', { ...validLogBody(), events: [{ level: 'info', message: 'm', target: 't', ts_ms: 1, token: 'x' }] }],
    ];
    for (const [name, body] of cases) {
      const res = await postJson('/api/logs', body);
      assert.equal(res.status, 400, name);
      const answer = await res.json();
      assert.equal(typeof answer.error, 'string', name);
    }
    const requests = await recorded('/api/logs');
    assert.equal(requests.length, cases.length);
    assert.ok(requests.every((r) => r.status === 400));
  });

  it('accepts an upload with no events', async () => {
    const res = await postJson('/api/logs', { ...validLogBody(), events: [] });
    assert.equal(res.status, 204);
  });

  it('answers unknown routes with 404 JSON and wrong methods with 405', async () => {
    const missing = await fetch(url('/api/nothing'));
    assert.equal(missing.status, 404);
    assert.equal((await missing.json()).error, 'not found');
    assert.equal((await fetch(url('/api/logs'))).status, 405);
    assert.equal((await postJson('/health', {})).status, 405);
    assert.equal((await fetch(url('/__control/nothing'))).status, 404);
  });

  it('filters recorded requests by path and leaves its own control calls out', async () => {
    await fetch(url('/health'));
    await postJson('/api/logs', validLogBody());
    await fetch(url('/health'));

    const all = await recorded();
    assert.deepEqual(all.map((r) => r.path), ['/health', '/api/logs', '/health']);
    assert.equal((await recorded('/health')).length, 2);
    assert.deepEqual(await recorded('/elsewhere'), []);
  });

  it('reset forgets requests and scripted answers', async () => {
    await script({ path: '/health', status: 503 });
    await fetch(url('/health'));
    await fetch(url('/__control/reset'), { method: 'POST' });

    assert.deepEqual(await recorded(), []);
    assert.equal((await fetch(url('/health'))).status, 200);
  });

  it('a scripted answer wins over the built-in one, with its body and headers', async () => {
    await script({ method: 'POST', path: '/api/logs', status: 500, body: { error: 'down' }, headers: { 'Retry-After': '3' } });
    const res = await postJson('/api/logs', validLogBody());
    assert.equal(res.status, 500);
    assert.equal(res.headers.get('retry-after'), '3');
    assert.equal(res.headers.get('content-type'), 'application/json');
    assert.deepEqual(await res.json(), { error: 'down' });
    const [request] = await recorded('/api/logs');
    assert.equal(request.status, 500);
  });

  it('a string body is sent as it is', async () => {
    await script({ path: '/api/config', body: 'plain words', headers: { 'content-type': 'text/plain' } });
    const res = await fetch(url('/api/config'));
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'text/plain');
    assert.equal(await res.text(), 'plain words');
  });

  it('matches on method when one is given', async () => {
    await script({ method: 'get', path: '/api/logs', status: 418 });
    assert.equal((await fetch(url('/api/logs'))).status, 418);
    assert.equal((await postJson('/api/logs', validLogBody())).status, 204);
  });

  it('times limits a rule, and rules queue in the order they were added', async () => {
    await script({ path: '/health', status: 503, times: 2 });
    await script({ path: '/health', status: 502, times: 1 });
    const statuses = [];
    for (let i = 0; i < 4; i += 1) statuses.push((await fetch(url('/health'))).status);
    assert.deepEqual(statuses, [503, 503, 502, 200]);
  });

  it('delay_ms holds the answer back', async () => {
    await script({ path: '/health', status: 200, body: { status: 'slow' }, delay_ms: 200 });
    const started = Date.now();
    const pending = fetch(url('/health'));
    // While held back, the request is recorded but not yet answered.
    await new Promise((resolve) => setTimeout(resolve, 50));
    const [inFlight] = await recorded('/health');
    assert.equal(inFlight.status, null);

    const res = await pending;
    assert.ok(Date.now() - started >= 190);
    assert.deepEqual(await res.json(), { status: 'slow' });
  });

  it('refuses malformed rules', async () => {
    const rules = [
      [],
      { status: 500 },
      { path: 'health' },
      { path: '/health', status: 99 },
      { path: '/health', times: 0 },
      { path: '/health', delay_ms: -1 },
      { path: '/health', headers: { a: 1 } },
      { path: '/__control/reset' },
      { path: '/health', stauts: 500 },
    ];
    for (const rule of rules) {
      const res = await postJson('/__control/script', rule);
      assert.equal(res.status, 400, JSON.stringify(rule));
    }
    assert.equal((await postJson('/__control/script', '{')).status, 400);
    assert.equal((await fetch(url('/health'))).status, 200);
  });
});

describe('fake backend microphone-test socket', { timeout: 20000 }, () => {
  let peer;
  const control = async (path, body) => {
    const res = await fetch(`${peer.base}/__control/${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: res.status === 204 ? null : await res.json() };
  };
  // Opens the socket; resolves with it and everything it then receives.
  const connect = async (path = '/api/stt/mic-test?languages=en,de', headers = {}) => {
    const ws = new WebSocket(`ws://127.0.0.1:${peer.port}${path}`, { headers });
    const received = [];
    const closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() })));
    ws.on('message', (data, isBinary) => received.push(isBinary ? { binary: data.toString('hex') } : JSON.parse(data.toString())));
    await once(ws, 'open');
    return { ws, received, closed };
  };
  const eventually = async (check) => {
    for (let i = 0; i < 200; i += 1) {
      if (await check()) return;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    assert.fail('condition not reached');
  };

  before(async () => {
    peer = await startPeer();
  });
  after(async () => {
    peer.child.kill('SIGTERM');
    await exited(peer.child);
  });
  beforeEach(async () => {
    assert.equal((await control('reset', {})).status, 204);
  });

  it('records the upgrade and what the client sends, and closes normally on "stop" by default', async () => {
    const { ws, closed } = await connect('/api/stt/mic-test?languages=en,de', { 'X-App-Secret': 's3', Authorization: 'Bearer t1' });
    ws.send(Buffer.from([1, 2, 0x00, 0x80]));
    ws.send(Buffer.from([5, 6]));
    ws.send('stop');
    assert.deepEqual(await closed, { code: 1000, reason: '' });

    const [request] = (await control('requests')).body;
    assert.equal(request.path, '/api/stt/mic-test');
    assert.deepEqual(request.query, { languages: 'en,de' });
    assert.equal(request.headers['x-app-secret'], 's3');
    assert.equal(request.headers.authorization, 'Bearer t1');
    assert.equal(request.status, 101);
    const [session] = (await control('mic-test/sessions')).body;
    assert.equal(session.binary_messages, 2);
    assert.equal(session.binary_bytes, 6);
    assert.equal(session.first_binary_hex, '01020080');
    assert.equal(session.pcm_peak, 32768);
    assert.deepEqual(session.texts, ['stop']);
    assert.deepEqual(session.server_close, { code: 1000, reason: '' });
  });

  it('plays its script: on open, after enough audio, and on stop', async () => {
    const script = {
      on_open: [{ send: { type: 'transcript', interim_text: 'hel' } }],
      on_audio: [
        { after_bytes: 4, steps: [{ send: { type: 'transcript', final_text: 'hello' } }] },
        { after_bytes: 8, steps: [{ wait_ms: 20 }, { send_binary: 'ff00' }, { send: '{"type":"limit_reached"}' }] },
      ],
      on_stop: [{ send: { type: 'transcript', final_text: ' world' } }, { close: { code: 4000, reason: 'mic_test_limit_reached' } }],
    };
    assert.equal((await control('mic-test/script', script)).status, 200);
    const { ws, received, closed } = await connect();
    await eventually(() => received.length === 1);
    ws.send(Buffer.alloc(4));
    await eventually(() => received.length === 2);
    ws.send(Buffer.alloc(4));
    ws.send(Buffer.alloc(4));  // each threshold fires once
    await eventually(() => received.length === 4);
    ws.send('stop');
    assert.deepEqual(await closed, { code: 4000, reason: 'mic_test_limit_reached' });
    assert.deepEqual(received, [
      { type: 'transcript', interim_text: 'hel' },
      { type: 'transcript', final_text: 'hello' },
      { binary: 'ff00' },
      { type: 'limit_reached' },
      { type: 'transcript', final_text: ' world' },
    ]);
  });

  it('an empty on_stop leaves the socket open, and a policy close carries its reason', async () => {
    await control('mic-test/script', { on_stop: [] });
    const quiet = await connect();
    quiet.ws.send('stop');
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(quiet.ws.readyState, WebSocket.OPEN);
    quiet.ws.close();

    await control('mic-test/script', { on_open: [{ close: { code: 1008, reason: 'mic_test_forbidden' } }] });
    const refused = await connect();
    assert.deepEqual(await refused.closed, { code: 1008, reason: 'mic_test_forbidden' });
  });

  it('refuses the upgrade with reject_status, and on any other path', async () => {
    const status = async (path) => {
      const ws = new WebSocket(`ws://127.0.0.1:${peer.port}${path}`);
      const [, res] = await once(ws, 'unexpected-response');
      ws.on('error', () => {});
      res.resume();
      return res.statusCode;
    };
    assert.equal(await status('/api/stt/elsewhere'), 404);
    assert.equal(await status('/__control/requests'), 404);
    await control('mic-test/script', { reject_status: 401 });
    assert.equal(await status('/api/stt/mic-test'), 401);
    const requests = (await control('requests')).body;
    assert.deepEqual(requests.map((r) => [r.path, r.status]), [['/api/stt/elsewhere', 404], ['/api/stt/mic-test', 401]]);
    assert.deepEqual((await control('mic-test/sessions')).body, []);
  });

  it('refuses malformed scripts and keeps the one it had', async () => {
    await control('mic-test/script', { on_stop: [] });
    const scripts = [
      [],
      { on_open: {} },
      { on_open: [{ shout: 1 }] },
      { on_open: [{ send: 1, close: {} }] },
      { on_open: [{ close: { code: 1006 } }] },
      { on_open: [{ send_binary: 'xyz' }] },
      { on_open: [{ wait_ms: -1 }] },
      { on_audio: [{ steps: [] }] },
      { reject_status: 200 },
      { on_hangup: [] },
    ];
    for (const script of scripts) assert.equal((await control('mic-test/script', script)).status, 400, JSON.stringify(script));
    const { ws } = await connect();
    ws.send('stop');
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(ws.readyState, WebSocket.OPEN);
    ws.close();
  });

  it('answers voiced audio with made-up words until a script is set', async () => {
    // 16 kHz mono 16-bit PCM: `ms` of one sample value (0 is silence).
    const pcm = (ms, value) => {
      const bytes = Buffer.alloc(ms * 32);
      for (let at = 0; at < bytes.length; at += 2) bytes.writeInt16LE(value, at);
      return bytes;
    };
    const speak = (ws, pieces) => {
      for (const [ms, value] of pieces) for (let sent = 0; sent < ms; sent += 100) ws.send(pcm(100, value));
    };
    const unscripted = await connect();
    // Silence, speech of 700 ms, a pause that ends it, more speech cut by the stop.
    speak(unscripted.ws, [[200, 0], [700, 4000], [600, 0], [300, -4000]]);
    unscripted.ws.send('stop');
    assert.deepEqual(await unscripted.closed, { code: 1000, reason: '' });
    assert.deepEqual(unscripted.received, [
      { type: 'transcript', interim_text: 'hello' },
      { type: 'transcript', interim_text: 'hello from' },
      { type: 'transcript', final_text: 'hello from', interim_text: '' },
      { type: 'transcript', interim_text: ' the' },
      { type: 'transcript', final_text: ' the', interim_text: '' },
    ]);

    // Any script set through the control route wins, even an empty one.
    assert.equal((await control('mic-test/script', {})).status, 200);
    const scripted = await connect();
    speak(scripted.ws, [[1000, 4000]]);
    scripted.ws.send('stop');
    assert.deepEqual(await scripted.closed, { code: 1000, reason: '' });
    assert.deepEqual(scripted.received, []);
    assert.equal((await control('mic-test/sessions')).body[1].binary_bytes, 32000);
  });

  it('reset forgets the script and the sessions', async () => {
    await control('mic-test/script', { reject_status: 503 });
    await control('reset', {});
    const { ws, closed } = await connect();
    ws.send('stop');
    assert.equal((await closed).code, 1000);
    await control('reset', {});
    assert.deepEqual((await control('mic-test/sessions')).body, []);
  });
});

describe('fake backend lifetime', { timeout: 20000 }, () => {
  it('exits when its stdin closes', async () => {
    const { child } = await startPeer();
    child.stdin.end();
    const [code] = await once(child, 'exit');
    assert.equal(code, 0);
  });

  it('exits on SIGTERM', async () => {
    const { child } = await startPeer();
    child.kill('SIGTERM');
    const [code] = await once(child, 'exit');
    assert.equal(code, 0);
  });

  it('listens on the port it is given', async () => {
    // Ask the system for a free port, release it, then hand it to the peer.
    const probe = net.createServer().listen(0, '127.0.0.1');
    await once(probe, 'listening');
    const wanted = probe.address().port;
    await new Promise((resolve) => probe.close(resolve));

    const { child, port } = await startPeer(['--port', String(wanted)]);
    child.kill('SIGTERM');
    await exited(child);
    assert.equal(port, wanted);
  });

  it('refuses unknown arguments', async () => {
    const child = spawn(process.execPath, [SCRIPT, '--verbose'], { stdio: ['pipe', 'ignore', 'pipe'] });
    const [code] = await once(child, 'exit');
    assert.equal(code, 2);
  });
});
