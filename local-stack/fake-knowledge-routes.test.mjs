// The fake backend's profiles and knowledge-base routes, as the local stack
// and the tests use them: the base profile, creation, changes, activation,
// deletion, and per profile the documents sent as text or as a file.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { peerUnderTest } from './peer-under-test.mjs';

describe('fake backend profiles and knowledge base', { timeout: 20000 }, () => {
  const { url } = peerUnderTest();
  const call = async (method, path, body) => {
    const res = await fetch(url(path), { method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    return { status: res.status, body: text === '' ? null : JSON.parse(text) };
  };

  it('keeps profiles with exactly one active', async () => {
    const listed = await call('GET', '/api/profiles');
    assert.deepEqual(listed.body.map((p) => [p.id, p.is_auto, p.is_active]), [['base', true, true]]);
    const created = await call('POST', '/api/profiles', { name: 'Продажи', prompt: 'Кратко', notes_template: [{ title: 'Задачи', hint: '' }] });
    assert.equal(created.status, 200);
    assert.equal(created.body.id, 'p-1');
    assert.equal((await call('POST', '/api/profiles', { prompt: 'no name' })).status, 422);
    assert.deepEqual((await call('PATCH', '/api/profiles/p-1', { name: 'Сделки', notes_template: null })).body.notes_template, null);
    assert.equal((await call('PATCH', '/api/profiles/base', { name: 'x' })).status, 403);
    assert.equal((await call('POST', '/api/profiles/p-1/set-active')).body.is_active, true);
    assert.deepEqual((await call('GET', '/api/profiles')).body.map((p) => p.is_active), [false, true]);
    assert.equal((await call('DELETE', '/api/profiles/p-1')).status, 204);
    assert.deepEqual((await call('GET', '/api/profiles')).body.map((p) => [p.id, p.is_active]), [['base', true]]);
    assert.equal((await call('DELETE', '/api/profiles/p-1')).status, 404);
  });

  it('keeps documents per profile, sent as text or as a file', async () => {
    const text = await call('POST', '/api/kb/upload-text', { profile_id: 'base', doc_name: 'a.txt', text: 'привет', original_bytes: 12 });
    assert.deepEqual(text.body, { doc_id: 'doc-1', doc_name: 'a.txt', chunks: 1, bytes: 12 });
    assert.equal((await call('POST', '/api/kb/upload-text', { profile_id: 'nobody', doc_name: 'a', text: 't', original_bytes: 1 })).status, 404);
    const form = new FormData();
    form.append('file', new Blob(['# Заметки'], { type: 'text/markdown' }), 'n.md');
    form.append('profile_id', 'base');
    const file = await (await fetch(url('/api/kb/upload'), { method: 'POST', body: form })).json();
    assert.deepEqual(file, { doc_id: 'doc-2', doc_name: 'n.md', chunks: 1, bytes: 16 });
    assert.deepEqual((await call('GET', '/api/kb/docs?profile_id=base')).body.docs.map((d) => d.doc_id), ['doc-1', 'doc-2']);
    assert.deepEqual((await call('GET', '/api/kb/docs/doc-2/text?profile_id=base')).body, { doc_name: 'n.md', text: '# Заметки' });
    assert.deepEqual((await call('GET', '/api/kb/usage?profile_id=base')).body, { used_bytes: 28, max_bytes: 209715200 });
    assert.equal((await call('GET', '/api/kb/docs')).status, 422);
    assert.equal((await call('DELETE', '/api/kb/docs/doc-1?profile_id=base')).status, 204);
    assert.equal((await call('GET', '/api/kb/docs/doc-1/text?profile_id=base')).status, 404);
    assert.deepEqual((await call('GET', '/api/kb/docs?profile_id=base')).body.docs.map((d) => d.doc_id), ['doc-2']);
  });
});
