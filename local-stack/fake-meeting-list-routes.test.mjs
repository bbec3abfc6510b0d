// The fake backend's meeting lists: pages newest first, unfinished meetings
// only when asked, search by title, and many meetings registered at once.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { peerUnderTest } from './peer-under-test.mjs';

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

describe('fake backend meeting lists', { timeout: 20000 }, () => {
  const { url } = peerUnderTest();
  const call = async (method, path, body) => {
    const res = await fetch(url(path), { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: res.status, body: await res.json() };
  };

  it('pages the meetings newest first and hides unfinished ones unless asked', async () => {
    const meetings = Array.from({ length: 7 }, (_, n) => ({
      id: id(n),
      title: n === 3 ? 'Budget review' : `Meeting ${n}`,
      status: n === 0 ? 'active' : 'finished',
      started_at: new Date(Date.UTC(2025, 0, 1, 12, n)).toISOString(),
    }));
    assert.deepEqual((await call('POST', '/__control/meeting-list', { meetings })).body, { meetings: 7 });
    const first = await call('GET', '/api/meetings?limit=3&offset=0&include_unfinished=true');
    assert.deepEqual(first.body.map((m) => m.id), [id(6), id(5), id(4)]);
    const rest = await call('GET', '/api/meetings?limit=3&offset=3&include_unfinished=true');
    assert.deepEqual(rest.body.map((m) => m.id), [id(3), id(2), id(1)]);
    const finished = await call('GET', '/api/meetings?limit=50&offset=0');
    assert.equal(finished.body.length, 6);
    assert.ok(!finished.body.some((m) => m.id === id(0)));
    assert.equal(first.body[0].title, 'Meeting 6');
    assert.deepEqual((await call('GET', '/api/meetings/search?q=budget')).body.map((m) => m.id), [id(3)]);
    assert.equal((await call('GET', '/api/meetings?limit=0&offset=0')).status, 422);
    assert.equal((await call('POST', '/__control/meeting-list', { meetings: 'no' })).status, 400);
  });
});
