// The fake backend's coach routes: the built-in answer stream, the request
// status, the context input, and scripted streams, through a peer started
// the way the C++ tests start it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import http from 'node:http';
import { describe, it } from 'node:test';

import { normaliseStreamSteps } from './fake-coach-routes.mjs';
import { peerUnderTest } from './peer-under-test.mjs';

const REQUEST = '5b0e1f2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b';
const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');


// The body's pieces as they arrived, and how the response ended.
function post(url, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', headers: { 'Content-Type': 'application/json' } }, (res) => {
      const pieces = [];
      res.on('data', (chunk) => pieces.push(chunk.toString('utf8')));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, pieces, ended: true }));
      res.on('aborted', () => resolve({ status: res.statusCode, headers: res.headers, pieces, ended: false }));
      res.on('error', () => resolve({ status: res.statusCode, headers: res.headers, pieces, ended: false }));
    });
    req.on('error', reject);
    req.end(typeof body === 'string' ? body : JSON.stringify(body));
  });
}

const coachBody = (extra = {}) => ({ client_request_id: REQUEST, meeting_id: MEETING, transcript: 'hello', ...extra });

describe('fake backend coach routes', { timeout: 20000 }, () => {
  const { url, recorded, script } = peerUnderTest();

  it('streams a built-in answer and then knows the request', async () => {
    assert.equal((await fetch(url(`/api/coach/requests/${REQUEST}`))).status, 404, 'unknown before it was posted');
    const legacy = await post(url('/api/coach'), coachBody());
    assert.equal(legacy.status, 200);
    assert.equal(legacy.headers['x-assistant-context-contract'], undefined);
    assert.equal(legacy.pieces.join(''), 'data: Привет, \n\ndata: мир\n\nevent: done\ndata: \n\n');
    const status = await (await fetch(url(`/api/coach/requests/${REQUEST}`))).json();
    assert.deepEqual(status, { status: 'completed', response: 'Привет, мир', context: null });

    const full = await post(url('/api/coach/full-context'), coachBody({ context_contract: 'full-v1', context_complete: true }));
    assert.equal(full.headers['x-assistant-context-contract'], 'full-v1');
    const receipt = (await (await fetch(url(`/api/coach/requests/${REQUEST}`))).json()).context;
    assert.equal(receipt.version, 'full-v1');
    assert.match(receipt.snapshot_sha256, /^[0-9a-f]{64}$/);
    assert.equal((await post(url('/api/coach/full-context'), coachBody())).status, 409, 'full context without the contract');
  });

  it('takes parts, seals them and accepts the reference once sealed', async () => {
    const transcript = Buffer.from('abcdé', 'utf8');
    const pieces = [transcript.subarray(0, 4), transcript.subarray(4)]; // the second part starts inside é
    const base = `/api/coach/context-input/${REQUEST}`;
    for (const [index, bytes] of pieces.entries()) {
      const res = await fetch(url(`${base}/parts`), {
        method: 'POST',
        body: JSON.stringify({
          button: 'help', context_complete: true, data_base64: bytes.toString('base64'), meeting_id: MEETING, part_count: 2,
          part_index: index, part_sha256: sha256(bytes), total_bytes: transcript.length, total_sha256: sha256(transcript),
        }),
      });
      assert.deepEqual(await res.json(), { received: true, index });
    }
    const seal = await fetch(url(`${base}/seal`), { method: 'POST', body: JSON.stringify({ meeting_id: MEETING, total_sha256: sha256(transcript) }) });
    assert.deepEqual(await seal.json(), { context_ref: sha256(transcript), complete: true, bytes: transcript.length, parts: 2 });
    const body = coachBody({ transcript: '', context_ref: sha256(transcript), context_contract: 'full-v1', context_complete: true });
    assert.equal((await post(url('/api/coach/full-context'), body)).status, 200);

    assert.equal((await fetch(url(`${base}?meeting_id=${MEETING}`), { method: 'DELETE' })).status, 204);
    assert.equal((await post(url('/api/coach/full-context'), body)).status, 409, 'a discarded input is gone');
    const [deleted] = await recorded(base);
    assert.deepEqual(deleted.query, { meeting_id: MEETING });
  });

  it('writes scripted stream steps piece by piece and can cut the connection', async () => {
    const steps = [{ write: 'data: a\r\n' }, { wait_ms: 30 }, { write_hex: 'd0' }, { wait_ms: 30 }, { write: '\r\n\r\n' }, { destroy: true }];
    assert.equal((await script({ path: '/api/coach', stream: steps, times: 1 })).status, 200);
    const cut = await post(url('/api/coach'), coachBody());
    assert.equal(cut.ended, false);
    assert.ok(cut.pieces.length >= 2, 'pauses keep pieces apart');

    assert.equal((await script({ path: '/api/coach', stream: [{ write: 'data: x\n\n' }], times: 1 })).status, 200);
    assert.equal((await script({ path: '/api/coach', stream: [{ fill: 3 }] })).status, 200);
    assert.equal((await post(url('/api/coach'), coachBody())).pieces.join(''), 'data: x\n\n');
    const whole = await post(url('/api/coach'), coachBody());
    assert.deepEqual([whole.ended, whole.pieces.join('')], [true, 'xxx']);
    assert.equal((await script({ path: '/api/coach', stream: [{ jump: 1 }] })).status, 400);
  });

  it('holds a scripted stream until the test releases it', async () => {
    const steps = [{ write: 'data: a\n\n' }, { hold: 'second' }, { write: 'data: b\n\n' }];
    assert.equal((await script({ path: '/api/coach', stream: steps, times: 2 })).status, 200);
    let arrived = '';
    const answered = new Promise((resolve) => {
      http
        .request(url('/api/coach'), { method: 'POST', headers: { 'Content-Type': 'application/json' } }, (res) => {
          res.on('data', (chunk) => (arrived += chunk.toString('utf8')));
          res.on('end', () => resolve(arrived));
        })
        .end(JSON.stringify(coachBody()));
    });
    while (arrived === '') await new Promise((resolve) => setTimeout(resolve, 10));
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(arrived, 'data: a\n\n', 'nothing past the hold before its release');
    const release = (name) => fetch(url('/__control/stream/release'), { method: 'POST', body: JSON.stringify({ name }) });
    assert.equal((await release('other')).status, 204);
    assert.equal((await release('second')).status, 204);
    assert.equal(await answered, 'data: a\n\ndata: b\n\n');
    const again = await post(url('/api/coach'), coachBody());
    assert.equal(again.pieces.join(''), 'data: a\n\ndata: b\n\n', 'a released name lets a later hold pass');
    assert.equal((await release('')).status, 400);
  });

  it('knows a scripted request only when its rule says the backend saw it', async () => {
    const id = 'c3d4e5f6-0718-4a2b-9c3d-4e5f60718293';
    const status = () => fetch(url(`/api/coach/requests/${id}`));
    const full = coachBody({ client_request_id: id, context_contract: 'full-v1', context_complete: true });
    assert.equal((await script({ method: 'POST', path: '/api/coach/full-context', stream: [{ write: 'data: Нача' }, { wait_ms: 30 }, { destroy: true }], times: 1 })).status, 200);
    assert.equal((await post(url('/api/coach/full-context'), full)).ended, false);
    assert.equal((await status()).status, 404, 'a cut the backend never saw');
    assert.equal((await script({ method: 'POST', path: '/api/coach/full-context', stream: [{ write: 'data: Нача' }, { wait_ms: 30 }, { destroy: true }], times: 1, seen: true })).status, 200);
    assert.equal((await post(url('/api/coach/full-context'), full)).ended, false);
    const known = await (await status()).json();
    assert.equal(known.status, 'completed');
    assert.equal(known.response, 'Привет, мир');
    assert.equal(known.context.version, 'full-v1');
    assert.equal((await script({ path: '/api/coach', seen: 'yes' })).status, 400);
  });

  it('records the header order and the body digest, and takes coach bodies over 8 MiB', async () => {
    const big = coachBody({ transcript: 'x'.repeat(9 * 1024 * 1024) });
    const text = JSON.stringify(big);
    assert.equal((await post(url('/api/coach'), text)).status, 200);
    const [request] = await recorded('/api/coach');
    assert.equal(request.body_size, Buffer.byteLength(text));
    assert.equal(request.body_sha256, sha256(Buffer.from(text)));
    assert.equal(request.body, '', 'the text of a large body stays out of the record');
    const [listed] = await (await fetch(url('/__control/requests?path=/api/coach&bodies=0'))).json();
    assert.deepEqual([listed.body, listed.body_sha256], [null, request.body_sha256]);
    assert.deepEqual(request.header_order.slice(0, 1), ['content-type']);
  });

  it('refuses malformed stream steps', () => {
    for (const steps of [{}, [{ write: 1 }], [{ write_hex: 'zz' }], [{ wait_ms: -1 }], [{ destroy: false }], [{ hold: '' }], [{ write: 'a', wait_ms: 1 }]]) {
      assert.throws(() => normaliseStreamSteps(steps), undefined, JSON.stringify(steps));
    }
  });
});
