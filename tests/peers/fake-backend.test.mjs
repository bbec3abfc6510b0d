// Self-test of the fake backend: started as the tests start it, as a child
// process that reports its port on stdout.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { after, before, beforeEach, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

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
