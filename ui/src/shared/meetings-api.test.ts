import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../home/testing/fake-bridge';
import {
  activeMeetingConflict,
  createMeeting,
  finishMeeting,
  getChatTurns,
  getFullTranscript,
  getTranscriptPage,
  mergeTranscriptLines,
  type TranscriptLineRecord,
} from './meetings-api';

const ID = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const line = (id: number, fields: Partial<TranscriptLineRecord> = {}): TranscriptLineRecord => ({
  id,
  channel: 'M',
  text: `t${id}`,
  is_final: true,
  ts_ms: id * 10,
  ...fields,
});

let bridge: FakeBridge | undefined;
afterEach(() => bridge?.uninstall());

// Answers meetings_api_request by path, from a table of functions or values.
function serve(routes: Record<string, unknown>) {
  bridge = installFakeBridge({
    meetings_api_request: (args) => {
      const key = `${args.method as string} ${args.path as string}`;
      if (!(key in routes)) throw new Error(`HTTP 404: {"detail":"${key}"}`);
      const answer = routes[key];
      if (answer instanceof Error) throw answer.message;
      return typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args.body) : answer;
    },
  });
}

const page = (fields: Record<string, unknown>) => ({ lines: [], older_cursor: null, live_cursor: null, has_more_older: false, has_more_newer: false, ...fields });
const path = (query: string) => `GET /api/meetings/${ID}/transcript/page?${query}&include_drafts=true`;

describe('activeMeetingConflict', () => {
  const reply = (meetingId: string, code = 'meeting_already_active') =>
    `HTTP 409: ${JSON.stringify({ detail: { code, meeting_id: meetingId } })}`.replace('409: ', '409:');
  it.each([
    [reply('6F1C1D2E-3A4B-4C5D-8E6F-7A8B9C0D1E2F'), '6F1C1D2E-3A4B-4C5D-8E6F-7A8B9C0D1E2F'],
    [reply('6f1c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f').replace('409:', '409: '), '6f1c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f'],
    [new Error(reply('6f1c1d2e-3a4b-1c5d-b000-7a8b9c0d1e2f')), '6f1c1d2e-3a4b-1c5d-b000-7a8b9c0d1e2f'],
    [reply('not-a-uuid'), undefined],
    [reply('6f1c1d2e-3a4b-6c5d-8e6f-7a8b9c0d1e2f'), undefined],
    [reply('6f1c1d2e-3a4b-4c5d-7e6f-7a8b9c0d1e2f'), undefined],
    [reply('6f1c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f', 'other'), undefined],
    ['HTTP 500: {"detail":{"code":"meeting_already_active","meeting_id":"6f1c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f"}}', undefined],
    ['HTTP 409: not json', undefined],
  ])('reads %s as %s', (error, id) => {
    expect(activeMeetingConflict(error)).toBe(id);
  });
});

describe('meeting calls', () => {
  it('send their paths and bodies', async () => {
    serve({ 'POST /api/meetings': (body: unknown) => ({ id: ID, body }), [`PATCH /api/meetings/${ID}/finish`]: (body: unknown) => ({ id: ID, body }) });
    expect(await createMeeting('de')).toEqual({ id: ID, body: { output_locale: 'de' } });
    expect(await finishMeeting(ID, 0)).toEqual({ id: ID, body: { duration_sec: 0 } });
    expect(await finishMeeting(ID)).toEqual({ id: ID, body: null });
  });
});

describe('mergeTranscriptLines', () => {
  it('takes the later copy and orders by time, channel (with recording times) and id', () => {
    const merged = mergeTranscriptLines([line(2, { ts_ms: 5, channel: 'M' }), line(1, { ts_ms: 5, channel: 'M', recording_ms: 1 })], [
      line(3, { ts_ms: 5, channel: 'K' }),
      line(2, { ts_ms: 5, channel: 'M', text: 'new' }),
    ]);
    expect(merged.map((l) => [l.id, l.text])).toEqual([[3, 't3'], [1, 't1'], [2, 'new']]);
    expect(mergeTranscriptLines([line(9, { ts_ms: 1, channel: 'M' })], [line(4, { ts_ms: 1, channel: 'K' })]).map((l) => l.id)).toEqual([4, 9]);
  });
});

describe('getFullTranscript', () => {
  it('walks back to the start, cleans markers and keeps the newest live cursor', async () => {
    serve({
      [path('limit=500')]: page({ lines: [line(3), line(4, { text: '<fin>' })], older_cursor: 'c2', live_cursor: 'L' }),
      [path('limit=500&before=c2')]: page({ lines: [line(1, { text: 'a<end>' }), line(2)], older_cursor: null }),
    });
    const snapshot = await getFullTranscript(ID);
    expect(snapshot.lines.map((l) => [l.id, l.text])).toEqual([[1, 'a'], [2, 't2'], [3, 't3']]);
    expect(snapshot.live_cursor).toBe('L');
  });

  it.each([
    ['a repeated cursor', { [path('limit=500')]: page({ older_cursor: 'c' }), [path('limit=500&before=c')]: page({ older_cursor: 'c' }) }, 'transcript cursor did not advance'],
    ['more older lines left', { [path('limit=500')]: page({ has_more_older: true }) }, 'incomplete transcript snapshot'],
    ['newer lines left', { [path('limit=500')]: page({ has_more_newer: true }) }, 'incomplete transcript snapshot'],
  ])('fails on %s', async (_name, routes, message) => {
    serve(routes);
    await expect(getFullTranscript(ID)).rejects.toThrow(message);
  });
});

describe('getTranscriptPage', () => {
  it('reads after a cursor with the replace fields', async () => {
    serve({ [path('limit=200&after=L1')]: page({ lines: [line(7)], live_cursor: 'L2', replace_snapshot: true, replace_from_ms: 40 }) });
    expect(await getTranscriptPage(ID, { after: 'L1' })).toMatchObject({ live_cursor: 'L2', replace_snapshot: true, replace_from_ms: 40 });
  });

  it('sends cursors URL-encoded and back-fills to the confirmed-word minimum', async () => {
    serve({
      [path('limit=200')]: page({ lines: [line(9, { text: 'one two' })], older_cursor: 'a+b&c=d' }),
      [path('limit=200&before=a%2Bb%26c%3Dd')]: page({ lines: [line(3, { text: 'three four five' })], older_cursor: 'x', has_more_older: true }),
    });
    const merged = await getTranscriptPage(ID, { minimumConfirmedWords: 4 });
    expect(merged.lines.map((l) => l.id)).toEqual([3, 9]);
    expect(merged).toMatchObject({ older_cursor: 'x', has_more_older: true });
  });

  it('falls back to the older endpoint on 404', async () => {
    serve({ [`GET /api/meetings/${ID}/transcript?limit=10000&include_drafts=true`]: [line(1), line(2, { text: '<end>' })] });
    expect(await getTranscriptPage(ID)).toMatchObject({ lines: [line(1)], total: 1, base_ts_ms: 10, older_cursor: null });
  });
});

describe('getChatTurns', () => {
  const snapshot = 'a'.repeat(64);
  const turn = (id: number, ts = id) => ({ id, meeting_id: ID, ts_ms: ts, response: 'r' });
  const first = `GET /api/meetings/${ID}/turns/page?limit=500`;
  const next = `${first}&after=n1`;

  it('follows the cursor to the last page', async () => {
    serve({ [first]: { turns: [turn(1)], snapshot, next_cursor: 'n1' }, [next]: { turns: [turn(2)], snapshot, next_cursor: null } });
    expect((await getChatTurns(ID)).map((t) => t.id)).toEqual([1, 2]);
  });

  it.each([
    ['a changed snapshot', { turns: [turn(2)], snapshot: 'b'.repeat(64), next_cursor: null }, 'chat snapshot changed'],
    ['a repeated turn', { turns: [turn(1)], snapshot, next_cursor: null }, 'duplicate chat turn'],
    ['an older turn', { turns: [turn(0.5 as number)], snapshot, next_cursor: null }, 'incomplete chat turn'],
    ['a turn out of order', { turns: [{ ...turn(5), ts_ms: 0 }], snapshot, next_cursor: null }, 'chat page out of order'],
    ['an empty page with a cursor', { turns: [], snapshot, next_cursor: 'n1' }, 'incomplete chat page'],
  ])('fails on %s', async (_name, second, message) => {
    serve({ [first]: { turns: [turn(1)], snapshot, next_cursor: 'n1' }, [next]: second });
    await expect(getChatTurns(ID)).rejects.toThrow(message);
  });
});
