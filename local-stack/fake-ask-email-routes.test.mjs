// The fake backend's questions over a meeting and its meeting e-mail: the
// status of an ask whose POST failed, failing polls, partial sends and the
// idempotency keys they carried.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { peerUnderTest } from './peer-under-test.mjs';

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const REQUEST = '1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f';

describe('fake backend questions and e-mail', { timeout: 20000 }, () => {
  const { url, script } = peerUnderTest();
  const call = async (method, path, body) => {
    const res = await fetch(url(path), { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: res.status, body: await res.json() };
  };
  const ask = `/api/meetings/${MEETING}/ask/full-context`;
  const status = `/api/meetings/${MEETING}/ask/requests/${REQUEST}`;

  it('answers an ask and later finds it by its request id, also after the POST was answered with 504', async () => {
    assert.equal((await call('GET', status)).status, 404);
    assert.equal((await script({ method: 'POST', path: ask, status: 504, body: { detail: 'gateway timeout' }, times: 1 })).status, 200);
    const question = { question: 'Что решили?', client_request_id: REQUEST, context_contract: 'full-v1', smart: false };
    assert.equal((await call('POST', ask, question)).status, 504);
    assert.deepEqual(await call('POST', '/__control/ask/status-failures', { count: 1, status: 500 }), { status: 200, body: { count: 1, status: 500 } });
    assert.equal((await call('GET', status)).status, 500);
    const polled = await call('GET', status);
    assert.equal(polled.status, 200);
    assert.equal(polled.body.status, 'completed');
    assert.equal(polled.body.result.answer, 'full answer');
    assert.equal(polled.body.result.question, 'Что решили?');
    assert.deepEqual(polled.body.context, polled.body.result.context);
    assert.equal(polled.body.result.context.complete, true);
    assert.ok(Number.isSafeInteger(polled.body.result.id));
    // The same request keeps its turn id; another gets a new one.
    assert.equal((await call('GET', status)).body.result.id, polled.body.result.id);
    const other = await call('POST', ask, { ...question, client_request_id: 'other' });
    assert.notEqual(other.body.id, polled.body.result.id);
    assert.equal((await call('GET', `/api/meetings/${MEETING}/ask/requests/${REQUEST.replace('1c', '2d')}`)).status, 404);
    assert.equal((await call('POST', '/__control/ask/status-failures', { count: -1 })).status, 400);
  });

  it('names the files of an ask with attachments', async () => {
    const form = new FormData();
    form.append('question', 'Что в файле?');
    form.append('client_request_id', REQUEST);
    form.append('files', new Blob(['hello'], { type: 'text/plain' }), 'notes.txt');
    const res = await fetch(url(`/api/meetings/${MEETING}/ask-with-attachments/full-context`), { method: 'POST', body: form });
    const answer = await res.json();
    assert.deepEqual(answer.files, ['notes.txt']);
    assert.deepEqual(answer.attachments.map((a) => [a.file_name, a.size_bytes]), [['notes.txt', 5]]);
    const polled = await call('GET', status);
    assert.equal(polled.body.result.id, answer.id);
  });

  it('sends e-mail, partly when recipients are set to fail, and records the keys', async () => {
    const email = `/api/meetings/${MEETING}/email`;
    const letter = (recipients, key) => ({ recipients, sections: ['summary'], subject: 's', composed_message: 'm', composed_html: '<p>m</p>', idempotency_key: key });
    assert.equal((await call('POST', '/__control/email/fail', { recipients: ['C@x.ru'] })).status, 200);
    assert.deepEqual((await call('POST', email, letter(['a@x.ru', 'b@x.ru', 'c@x.ru'], 'k1'))).body, { status: 'partial', failed_recipients: ['c@x.ru'] });
    assert.deepEqual((await call('POST', '/__control/email/fail', { recipients: [] })).body, { recipients: [] });
    assert.deepEqual((await call('POST', email, letter(['c@x.ru'], 'k2'))).body, { status: 'sent' });
    assert.equal((await call('POST', email, { recipients: ['a@x.ru'] })).status, 422);
    assert.deepEqual((await call('GET', '/__control/email/keys')).body, ['k1', 'k2']);
    assert.equal((await call('POST', '/__control/email/fail', { recipients: 'c@x.ru' })).status, 400);
  });
});
