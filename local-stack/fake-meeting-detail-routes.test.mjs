// The fake backend's meeting detail writes: title and summary edits,
// regenerations counted per day with 429 once none are left, and a resume
// that says whether it changed the meeting.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { peerUnderTest } from './peer-under-test.mjs';

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

describe('fake backend meeting detail routes', { timeout: 20000 }, () => {
  const { url } = peerUnderTest();
  const call = async (method, path, body) => {
    const res = await fetch(url(path), { method, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    return { status: res.status, body: text === '' ? null : JSON.parse(text) };
  };
  const regenerate = (n, fields = {}) =>
    call('POST', `/api/meetings/${id(n)}/regenerate-summary`, { initial: false, instruction: '', profile_id: null, detail_level: 'standard', ...fields });

  it('saves a title or a summary and refuses anything else', async () => {
    await call('POST', `/__control/meetings/${id(1)}`, { status: 'finished', title: 'Old' });
    assert.equal((await call('PATCH', `/api/meetings/${id(1)}`, { title: 'New' })).body.title, 'New');
    const saved = await call('PATCH', `/api/meetings/${id(1)}`, { summary: { overview: 'Done' } });
    assert.deepEqual(JSON.parse(saved.body.summary), { overview: 'Done' });
    assert.equal((await call('GET', `/api/meetings/${id(1)}`)).body.title, 'New');
    for (const body of [{ title: 'a', summary: {} }, { status: 'active' }, { summary: 'text' }, 'plain']) {
      assert.equal((await call('PATCH', `/api/meetings/${id(1)}`, body)).status, 422, JSON.stringify(body));
    }
  });

  it('counts regenerations down to a 429, a first summary free, and keeps what was asked', async () => {
    await call('POST', `/__control/meetings/${id(2)}`, { status: 'finished', summary_remaining_today: 1 });
    const first = await regenerate(2, { initial: true });
    assert.equal(first.body.remaining_today, 1);
    const asked = await regenerate(2, { instruction: 'short', detail_level: 'concise' });
    assert.deepEqual([asked.status, asked.body.remaining_today], [200, 0]);
    assert.equal(asked.body.summary.overview, 'Summary (concise).');
    assert.deepEqual(asked.body.summary.highlights, ['Instruction: short']);
    assert.equal((await call('GET', `/api/meetings/${id(2)}`)).body.summary_remaining_today, 0);
    assert.equal((await regenerate(2)).status, 429);
    assert.equal((await regenerate(2, { detail_level: 'brief' })).status, 422);
  });

  it('resumes a finished meeting once', async () => {
    await call('POST', `/__control/meetings/${id(3)}`, { status: 'finished', duration_sec: 90 });
    const resumed = await call('POST', `/api/meetings/${id(3)}/resume`);
    assert.deepEqual([resumed.body.transitioned, resumed.body.meeting.status], [true, 'active']);
    assert.equal((await call('POST', `/api/meetings/${id(3)}/resume`)).body.transitioned, false);
  });
});
