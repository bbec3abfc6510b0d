// The fake backend's meeting recovery routes: registered meetings, uploads
// held by event id, closed streams, the finish, the switches that break the
// acknowledgement, and the answers that fall through to the proxy echo.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { after, before, beforeEach, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { sameRevision } from './fake-recovery-routes.mjs';

const SCRIPT = fileURLToPath(new URL('./fake-backend.mjs', import.meta.url));
const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const OTHER = '11111111-2222-4333-8444-555555555555';

async function startPeer() {
  const child = spawn(process.execPath, [SCRIPT], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [first] = await once(createInterface({ input: child.stdout }), 'line');
  return { child, base: `http://127.0.0.1:${JSON.parse(first).port}` };
}

describe('fake backend recovery routes', { timeout: 20000 }, () => {
  let peer;
  const url = (path) => `${peer.base}${path}`;
  const call = async (method, path, body) => {
    const res = await fetch(url(path), { method, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    return { status: res.status, body: text === '' ? null : JSON.parse(text) };
  };
  const configure = (id, settings) => call('POST', `/__control/meetings/${id}`, settings);
  const upload = (tokens, finish = false, expected = null) =>
    call('POST', `/api/meetings/${MEETING}/recovery`, { tokens, finish, duration_sec: 30, expected_content_cleared_at: expected });

  before(async () => {
    peer = await startPeer();
  });
  after(() => peer.child.kill('SIGTERM'));
  beforeEach(async () => {
    await fetch(url('/__control/reset'), { method: 'POST' });
  });

  it('answers 404 for a meeting it does not hold and echoes its other routes', async () => {
    assert.equal((await call('GET', `/api/meetings/${OTHER}/recovery`)).status, 404);
    assert.deepEqual((await call('GET', `/api/meetings/${OTHER}`)).body, { method: 'GET', path: `/api/meetings/${OTHER}` });
  });

  it('holds each event once, closes what the test says and finishes on request', async () => {
    await configure(MEETING, { closed_stream_ids: ['a'], content_cleared_at: null });
    const state = await call('GET', `/api/meetings/${MEETING}/recovery`);
    assert.equal(state.body.status, 'active');
    assert.ok('content_cleared_at' in state.body);

    const first = await upload([{ event_id: 'e1', text: 'x' }, { event_id: 'e2', text: 'y' }]);
    assert.deepEqual(first.body, { finished: false, content_cleared_at: null, accepted_event_ids: ['e1', 'e2'], closed_stream_ids: ['a'] });
    await upload([{ event_id: 'e1', text: 'x' }]);
    const finish = await upload([], true);
    assert.equal(finish.body.finished, true);

    const held = (await call('GET', `/__control/meetings/${MEETING}`)).body;
    assert.deepEqual(held.tokens.map((t) => t.event_id), ['e1', 'e2']);
    assert.deepEqual(held.received_event_ids, ['e1', 'e2', 'e1']);
    assert.equal(held.record.status, 'finished');
    assert.equal(held.record.duration_sec, 30);
    assert.equal((await call('GET', `/api/meetings/${MEETING}`)).body.status, 'finished');
  });

  it('creates meetings with fresh ids, answers a scripted conflict and deletes', async () => {
    const first = await call('POST', '/api/meetings', { output_locale: 'en' });
    const second = await call('POST', '/api/meetings', { output_locale: 'en' });
    assert.equal(first.status, 201);
    assert.match(first.body.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.notEqual(first.body.id, second.body.id);
    assert.equal(first.body.status, 'active');
    assert.equal((await call('GET', `/api/meetings/${first.body.id}`)).body.status, 'active');

    assert.equal((await call('POST', '/__control/meetings/conflict', { meeting_id: first.body.id })).status, 200);
    const refused = await call('POST', '/api/meetings', { output_locale: 'en' });
    assert.deepEqual(refused, { status: 409, body: { detail: { code: 'meeting_already_active', meeting_id: first.body.id } } });
    assert.equal((await call('POST', '/api/meetings', {})).status, 201, 'the conflict was scripted once');

    assert.equal((await call('DELETE', `/api/meetings/${first.body.id}`)).status, 204);
    assert.equal((await call('GET', `/__control/meetings/${first.body.id}`)).status, 404);
    assert.equal((await call('GET', `/api/meetings/${second.body.id}`)).status, 200);
  });

  it('refuses an upload stating another clear revision', async () => {
    await configure(MEETING, { content_cleared_at: '2025-03-07T10:00:00Z' });
    assert.equal((await upload([], false, null)).status, 409);
    assert.equal((await upload([], false, '2025-03-07T13:00:00+03:00')).status, 200);
    assert.ok(sameRevision(null, undefined));
    assert.ok(!sameRevision('2025-03-07T10:00:00Z', null));
  });

  it('breaks its acknowledgement by switches', async () => {
    await configure(MEETING, { omit_closed_stream_ids: true, omit_accepted_event_ids: true, finished_false: true });
    const answer = (await upload([{ event_id: 'e1' }], true)).body;
    assert.deepEqual(answer, { finished: false, content_cleared_at: null });
    await configure(MEETING, { omit_closed_stream_ids: false, omit_accepted_event_ids: false, drop_accepted_event_ids: 1 });
    assert.deepEqual((await upload([{ event_id: 'e1' }, { event_id: 'e2' }])).body.accepted_event_ids, ['e2']);
  });

  it('finishes by PATCH without a recovery route, and forgets a deleted meeting', async () => {
    await configure(MEETING, { no_recovery_route: true });
    assert.equal((await call('GET', `/api/meetings/${MEETING}/recovery`)).status, 404);
    const patched = await fetch(url(`/api/meetings/${MEETING}/finish`), { method: 'PATCH' });
    assert.equal((await patched.json()).status, 'finished');
    assert.deepEqual((await call('GET', `/__control/meetings/${MEETING}`)).body.finish_bodies, ['']);
    await configure(MEETING, { deleted: true });
    assert.equal((await call('GET', `/api/meetings/${MEETING}`)).status, 404);
    assert.equal((await configure(MEETING, { unknown_switch: 1 })).status, 400);
  });

  it('clears a meeting: tokens gone, a new revision later uploads must state', async () => {
    await configure(MEETING, {});
    await upload([{ event_id: 'e1', text: 'x' }]);
    const cleared = await call('POST', `/api/meetings/${MEETING}/clear`, { duration_sec: 90 });
    assert.equal(cleared.status, 200);
    assert.equal(cleared.body.duration_sec, 90);
    assert.equal(typeof cleared.body.content_cleared_at, 'string');
    assert.equal((await upload([], false, null)).status, 409);
    assert.equal((await upload([], false, cleared.body.content_cleared_at)).status, 200);
    const held = (await call('GET', `/__control/meetings/${MEETING}`)).body;
    assert.deepEqual(held.tokens, []);
    assert.deepEqual(held.clear_bodies, ['{"duration_sec":90}']);
    assert.equal((await call('POST', `/api/meetings/${MEETING}/clear`, { seconds: 1 })).status, 400);
  });

  it('answers a finishing upload late when told, and everything with 503 while down', async () => {
    await configure(MEETING, { finish_delay_ms: 300 });
    const started = Date.now();
    assert.equal((await upload([], true)).body.finished, true);
    assert.ok(Date.now() - started >= 300);
    assert.equal((await call('POST', '/__control/unavailable', { on: true })).status, 200);
    assert.equal((await call('GET', `/api/meetings/${MEETING}`)).status, 503);
    assert.equal((await upload([])).status, 503);
    assert.equal((await call('POST', '/__control/unavailable', { on: 'yes' })).status, 400);
    await call('POST', '/__control/unavailable', { on: false });
    assert.equal((await call('GET', `/api/meetings/${MEETING}`)).status, 200);
  });
});
