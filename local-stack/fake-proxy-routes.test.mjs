// The fake backend's routes for the proxy commands, and what it records of
// each request (target as sent, size, multipart parts), through a peer
// started the way the C++ tests start it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import http from 'node:http';
import { describe, it } from 'node:test';

import { parseMultipart } from './fake-proxy-routes.mjs';
import { peerUnderTest } from './peer-under-test.mjs';

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const ATTACHMENT = '11111111-2222-4333-8444-555555555555';


// The raw response: status, headers and body bytes, without fetch's decoding.
function rawGet(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      })
      .on('error', reject);
  });
}

describe('fake backend proxy routes', { timeout: 20000 }, () => {
  const { url, recorded, script } = peerUnderTest();

  it('records the request target as sent and the body size', async () => {
    await fetch(url('/api/meetings?limit=5&q=a%20b'), { method: 'POST', body: 'abc' });
    const [request] = await recorded('/api/meetings');
    assert.equal(request.url, '/api/meetings?limit=5&q=a%20b');
    assert.equal(request.body_size, 3);
    assert.equal(request.parts, null);
  });

  it('records multipart parts in order with their raw disposition', async () => {
    const form = new FormData();
    form.append('question', 'Why?');
    form.append('user_mode', 'coach');
    form.append('files', new Blob([Buffer.from([0, 1, 2, 255])], { type: 'image/png' }), 'a%22b.png');
    const res = await fetch(url(`/api/meetings/${MEETING}/ask-with-attachments`), { method: 'POST', body: form });
    assert.equal(res.status, 200);
    assert.deepEqual((await res.json()).files, ['a%22b.png']);
    const [request] = await recorded(`/api/meetings/${MEETING}/ask-with-attachments`);
    assert.deepEqual(
      request.parts.map((p) => [p.name, p.filename, p.content_type, p.size]),
      [
        ['question', null, null, 4],
        ['user_mode', null, null, 5],
        ['files', 'a%22b.png', 'image/png', 4],
      ],
    );
    assert.equal(request.parts[0].text, 'Why?');
    assert.equal(request.parts[2].sha256, createHash('sha256').update(Buffer.from([0, 1, 2, 255])).digest('hex'));
    assert.match(request.parts[2].disposition, /^form-data; name="files"; filename="a%22b.png"$/);
  });

  it('parses quoted parameters with escapes and stops at the closing delimiter', () => {
    const body = Buffer.from(
      '--XY\r\nContent-Disposition: form-data; name="a"; filename="x\\"y"\r\n\r\none\r\n--XY\r\nContent-Disposition: form-data; name="b"\r\n\r\n\r\n--XY--\r\n',
    );
    const parts = parseMultipart('multipart/form-data; boundary=XY', body);
    assert.deepEqual(
      parts.map((p) => [p.name, p.filename, p.text]),
      [
        ['a', 'x\\"y', 'one'],
        ['b', null, ''],
      ],
    );
    assert.equal(parseMultipart('application/json', body), null);
  });

  it('takes question bodies above 8 MiB and leaves their text out of the record', async () => {
    const big = Buffer.alloc(9 * 1024 * 1024, 'a');
    const form = new FormData();
    form.append('files', new Blob([big]), 'big.txt');
    assert.equal((await fetch(url(`/api/meetings/${MEETING}/ask-with-attachments`), { method: 'POST', body: form })).status, 200);
    assert.equal((await fetch(url('/api/profiles'), { method: 'POST', body: big })).status, 413);
    const [request] = await recorded(`/api/meetings/${MEETING}/ask-with-attachments`);
    assert.equal(request.body, '');
    assert.ok(request.body_size > big.length);
    assert.equal(request.parts[0].size, big.length);
  });

  it('answers questions over a meeting, with a receipt on the full-context route', async () => {
    assert.deepEqual((await (await fetch(url('/api/coach/context-contract'))).json()).versions, ['full-v1']);
    const plain = await (await fetch(url(`/api/meetings/${MEETING}/ask`), { method: 'POST', body: '{}' })).json();
    assert.equal(plain.context, undefined);
    const full = await (await fetch(url(`/api/meetings/${MEETING}/ask/full-context`), { method: 'POST', body: '{}' })).json();
    assert.equal(full.context.version, 'full-v1');
    assert.equal(full.context.complete, true);
    assert.match(full.context.snapshot_sha256, /^[0-9a-f]{64}$/);
  });

  it('serves attachments as text and as bytes', async () => {
    const text = await fetch(url(`/api/meetings/${MEETING}/attachments/${ATTACHMENT}/text`));
    assert.deepEqual(await text.json(), { text: 'attachment text' });
    const content = await rawGet(url(`/api/meetings/${MEETING}/attachments/${ATTACHMENT}/content`));
    assert.equal(content.headers['content-type'], 'application/octet-stream');
    assert.equal(content.body.toString('utf8'), 'attachment bytes \u00e9');
  });

  it('sends a scripted body of a given size, with or without Content-Length', async () => {
    await script({ path: '/big', body_bytes: 200000, chunked: true, times: 1 });
    await script({ path: '/big', body_bytes: 10 });
    const chunked = await rawGet(url('/big'));
    assert.equal(chunked.headers['content-length'], undefined);
    assert.equal(chunked.headers['transfer-encoding'], 'chunked');
    assert.equal(chunked.body.length, 200000);
    const sized = await rawGet(url('/big'));
    assert.equal(sized.headers['content-length'], '10');
    assert.equal(sized.body.toString(), 'xxxxxxxxxx');
    assert.equal((await script({ path: '/x', body_bytes: -1 })).status, 400);
    assert.equal((await script({ path: '/x', chunked: 'yes' })).status, 400);
  });

  it('runs the account deletion saga', async () => {
    const preflight = await (await fetch(url('/api/account/deletion/preflight'))).json();
    assert.deepEqual(preflight, { can_start: true, preflight_token: 'preflight-1' });
    assert.equal((await fetch(url('/api/account/deletion/status'))).status, 404);
    const started = await (await fetch(url('/api/account/deletion/start'), { method: 'POST', body: '{}' })).json();
    assert.equal(started.state, 'requested');
    assert.deepEqual(await (await fetch(url('/api/account/deletion/status'))).json(), started);
    assert.equal((await fetch(url('/api/account'), { method: 'DELETE' })).status, 204);
  });

  it('keeps a profile whose avatar the portal routes change', async () => {
    const put = await fetch(url('/api/v1/users/me'), { method: 'PUT', body: JSON.stringify({ name: 'Ada' }) });
    assert.equal((await put.json()).name, 'Ada');
    const form = new FormData();
    form.append('file', new Blob([Buffer.from('png')], { type: 'image/png' }), 'me.png');
    const uploaded = await (await fetch(url('/api/v1/users/me/avatar'), { method: 'POST', body: form })).json();
    assert.match(uploaded.avatar_url, /\/avatars\/[0-9a-f]{64}$/);
    const removed = await (await fetch(url('/api/v1/users/me/avatar'), { method: 'DELETE' })).json();
    assert.equal(removed.avatar_url, null);
    assert.equal((await fetch(url('/api/v1/users/me/avatar'), { method: 'POST', body: 'x' })).status, 400);
    assert.deepEqual(await (await fetch(url('/api/v1/localization/catalog/pt-BR'))).json(), { locale: 'pt-BR', messages: {} });
    assert.equal((await fetch(url('/api/v1/auth/send-verification'), { method: 'POST' })).status, 204);
    // A reset brings the first profile back.
    await fetch(url('/__control/reset'), { method: 'POST' });
    assert.equal((await (await fetch(url('/api/v1/users/me'))).json()).name, 'Test User');
  });

  it('echoes the other families of the meetings proxy', async () => {
    const res = await fetch(url('/api/mcp/key'), { method: 'PATCH', body: '{}' });
    assert.deepEqual(await res.json(), { method: 'PATCH', path: '/api/mcp/key' });
    assert.equal((await fetch(url('/api/profilesX'))).status, 404);
  });
});
