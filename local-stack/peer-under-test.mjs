// The fake backend as the route tests use it: a child process started the
// way the C++ tests start it, once per suite, reset before each test.
// Called inside a describe block; registers its hooks there.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { after, before, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';

const SCRIPT = fileURLToPath(new URL('./fake-backend.mjs', import.meta.url));

export async function startPeer() {
  const child = spawn(process.execPath, [SCRIPT], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [first] = await once(createInterface({ input: child.stdout }), 'line');
  return { child, base: `http://127.0.0.1:${JSON.parse(first).port}` };
}

export function peerUnderTest() {
  let peer;
  const url = (path) => `${peer.base}${path}`;
  const recorded = async (path) => (await fetch(url(`/__control/requests?path=${encodeURIComponent(path)}`))).json();
  const script = async (rule) => {
    const res = await fetch(url('/__control/script'), { method: 'POST', body: JSON.stringify(rule) });
    return { status: res.status, body: await res.json() };
  };
  before(async () => {
    peer = await startPeer();
  });
  after(async () => {
    peer.child.kill('SIGTERM');
    await once(peer.child, 'exit');
  });
  beforeEach(async () => {
    assert.equal((await fetch(url('/__control/reset'), { method: 'POST' })).status, 204);
  });
  return { url, recorded, script };
}
