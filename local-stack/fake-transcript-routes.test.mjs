// The fake backend's saved transcript and chat pages: lines built from the
// saved tokens, the walk back with older cursors, the live cursor with its
// replacement, and the chat pages with their snapshot.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { peerUnderTest } from './peer-under-test.mjs';

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const OTHER = '11111111-2222-4333-8444-555555555555';
const STARTED = '2025-03-07T10:00:00.000Z';
const STARTED_MS = Date.parse(STARTED);

const token = (event, fields) => ({ event_id: event, channel: 'M', is_final: true, stream_id: 's1', ...fields });

describe('fake backend transcript and turns pages', { timeout: 20000 }, () => {
  const { url } = peerUnderTest();
  const call = async (method, path, body) => {
    const res = await fetch(url(path), { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: res.status, body: await res.json() };
  };
  const page = async (query) => (await call('GET', `/api/meetings/${MEETING}/transcript/page?${query}`)).body;
  const register = (settings) => call('POST', `/__control/meetings/${MEETING}`, { started_at: STARTED, ...settings });

  it('builds one line per channel, stream and segment from the saved tokens', async () => {
    await register({
      closed_stream_ids: ['s1'],
      tokens: [
        token('e1', { segment_id: 'a', text: 'Hello', recording_ms: 1000 }),
        token('k1', { channel: 'K', stream_id: 'k9', segment_id: 'b', text: 'Hi', recording_ms: 1000, speaker: '2', speaker_number: 2 }),
        token('e2', { segment_id: 'a', text: ' there', recording_ms: 1400, is_final: false }),
        token('e3', { segment_id: 'c', text: '<end>', recording_ms: 1500 }),
      ],
    });
    const reply = await page('limit=200&include_drafts=true');
    assert.deepEqual(
      reply.lines.map((l) => [l.id, l.channel, l.text, l.is_final, l.ts_ms, l.source_event_ids, l.stream_complete, l.speaker_number]),
      [
        [2, 'K', 'Hi', true, STARTED_MS + 1000, ['k1'], false, 2],
        [1, 'M', 'Hello there', false, STARTED_MS + 1000, ['e1', 'e2'], true, null],
      ],
    );
    assert.equal(reply.lines[1].meeting_id, MEETING);
    assert.equal(reply.live_cursor, 'live:4:0');
    assert.deepEqual((await page('limit=200')).lines.map((l) => l.id), [2]);
  });

  it('walks back with older cursors', async () => {
    await register({ tokens: [1, 2, 3, 4, 5].map((n) => token(`e${n}`, { segment_id: `g${n}`, text: `t${n}`, recording_ms: n * 100 })) });
    const newest = await page('limit=2&include_drafts=true');
    assert.deepEqual([newest.lines.map((l) => l.text), newest.older_cursor, newest.has_more_older], [['t4', 't5'], 'before:3', true]);
    const older = await page(`limit=2&before=${newest.older_cursor}&include_drafts=true`);
    assert.deepEqual([older.lines.map((l) => l.text), older.older_cursor], [['t2', 't3'], 'before:1']);
    const oldest = await page('limit=2&before=before:1&include_drafts=true');
    assert.deepEqual([oldest.lines.map((l) => l.text), oldest.older_cursor, oldest.has_more_older], [['t1'], null, false]);
  });

  it('follows the live cursor and replaces the snapshot when told', async () => {
    await register({ tokens: [token('e1', { segment_id: 'a', text: 'one', recording_ms: 100 })] });
    const first = await page('limit=500&include_drafts=true');
    const quiet = await page(`limit=200&after=${first.live_cursor}&include_drafts=true`);
    assert.deepEqual([quiet.lines, quiet.live_cursor, quiet.replace_snapshot], [[], first.live_cursor, false]);

    await register({ tokens: [token('e2', { segment_id: 'a', text: ' more', recording_ms: 200 }), token('e3', { segment_id: 'b', text: 'two', recording_ms: 900 })] });
    const grown = await page(`limit=200&after=${first.live_cursor}&include_drafts=true`);
    assert.deepEqual(grown.lines.map((l) => [l.id, l.text]), [[1, 'one more'], [3, 'two']]);
    assert.equal(grown.live_cursor, 'live:3:0');
    const limited = await page(`limit=1&after=${first.live_cursor}&include_drafts=true`);
    assert.deepEqual([limited.lines.map((l) => l.id), limited.live_cursor, limited.has_more_newer], [[1], 'live:2:0', true]);

    assert.equal((await call('POST', `/__control/transcripts/${MEETING}`, { replace_from_ms: STARTED_MS + 500 })).status, 200);
    const replaced = await page(`limit=200&after=${grown.live_cursor}&include_drafts=true`);
    assert.deepEqual([replaced.replace_snapshot, replaced.replace_from_ms, replaced.lines.map((l) => l.id)], [true, STARTED_MS + 500, [3]]);
    const after = await page(`limit=200&after=${replaced.live_cursor}&include_drafts=true`);
    assert.deepEqual([after.replace_snapshot, after.lines], [false, []]);
  });

  it('pages the chat turns under one snapshot', async () => {
    await register({});
    const turns = [1, 2, 3].map((id) => ({ id, meeting_id: MEETING, ts_ms: id, button: 'help', question: null, response: `r${id}` }));
    await call('POST', `/__control/transcripts/${MEETING}`, { turns });
    const first = (await call('GET', `/api/meetings/${MEETING}/turns/page?limit=2`)).body;
    assert.deepEqual([first.turns.map((t) => t.id), first.next_cursor], [[1, 2], 'turns:2']);
    assert.match(first.snapshot, /^[0-9a-f]{64}$/);
    const last = (await call('GET', `/api/meetings/${MEETING}/turns/page?limit=2&after=turns:2`)).body;
    assert.deepEqual([last.turns.map((t) => t.id), last.next_cursor, last.snapshot], [[3], null, first.snapshot]);
  });

  it('leaves unknown meetings to the echo and refuses what it cannot serve', async () => {
    assert.deepEqual((await call('GET', `/api/meetings/${OTHER}/transcript/page`)).body, { method: 'GET', path: `/api/meetings/${OTHER}/transcript/page` });
    await register({});
    assert.equal((await call('GET', `/api/meetings/${MEETING}/transcript/page?limit=0`)).status, 422);
    assert.equal((await call('GET', `/api/meetings/${MEETING}/transcript/page?after=bogus`)).status, 422);
    assert.equal((await call('POST', `/__control/transcripts/${MEETING}`, { nonsense: 1 })).status, 400);
    await register({ deleted: true });
    assert.equal((await call('GET', `/api/meetings/${MEETING}/turns/page`)).status, 404);
  });
});
