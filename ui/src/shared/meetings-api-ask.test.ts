import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../home/testing/fake-bridge';
import {
  ASK_PENDING_PREFIX,
  askEnvironment,
  askMeeting,
  askMeetingWithFiles,
  listMeetings,
  parseSummary,
  toMeetingListItem,
  type Meeting,
} from './meetings-api';

const ID = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const REQUEST = '1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f';
const SNAPSHOT = 'a'.repeat(64);
const context = (fields: Record<string, unknown> = {}) => ({ version: 'full-v1', mode: 'full', complete: true, snapshot_sha256: SNAPSHOT, ...fields });
const answer = (fields: Record<string, unknown> = {}) => ({ id: 'ans', answer: 'Да', context: context(), ...fields });

let bridge: FakeBridge | undefined;
afterEach(() => bridge?.uninstall());

describe('listMeetings and toMeetingListItem', () => {
  it('asks for a page with or without unfinished meetings', async () => {
    bridge = installFakeBridge({ meetings_api_request: () => [] });
    await listMeetings();
    await listMeetings({ limit: 50, offset: 100, includeUnfinished: true });
    expect(bridge.argsOf('meetings_api_request').map((args) => args.path)).toEqual([
      '/api/meetings?limit=50&offset=0',
      '/api/meetings?limit=50&offset=100&include_unfinished=true',
    ]);
  });

  it('maps a backend record', () => {
    const record: Meeting = { id: 'm', title: '  ', started_at: 'T', status: 'active', summary_status: 'generating', source: 'desktop', content_cleared_at: null };
    expect(toMeetingListItem(record)).toEqual({
      id: 'm',
      title: '',
      description: '',
      startedAt: 'T',
      durationSec: null,
      summaryStatus: 'generating',
      source: 'desktop',
      contentClearedAt: null,
      status: 'active',
      titlePending: true,
    });
    const finished = toMeetingListItem({ id: 'n', title: ' Plan ', status: 'finished', duration_sec: 61 });
    expect(finished).toMatchObject({ title: 'Plan', status: 'finished', durationSec: 61, titlePending: false });
    expect('summaryStatus' in finished).toBe(false);
  });
});

describe('parseSummary', () => {
  const parse = (value: unknown) => parseSummary({ summary: typeof value === 'string' ? value : JSON.stringify(value) });
  it.each([
    ['no summary', null, undefined],
    ['broken JSON', '{not json', undefined],
    ['sections without titles dropped', { sections: [{ title: '', items: ['x'] }, { title: 'Итоги', items: ['a', 3] }] }, { kind: 'sections', sections: [{ title: 'Итоги', items: ['a'] }] }],
    ['only untitled sections have items', { sections: [{ title: ' ', items: ['x'] }, { title: 'T', items: [' '] }] }, undefined],
    ['classic with trimmed tasks', { overview: 'O', tasks: [{ text: ' t ', done: 'yes', assignee: ' A ' }, { text: ' ' }] }, { kind: 'classic', overview: 'O', highlights: [], discussed: [], decisions: [], open_questions: [], tasks: [{ text: 't', done: false, assignee: 'A' }] }],
    ['classic all blank', { overview: ' ', highlights: [' '], tasks: [] }, undefined],
  ])('%s', (_name, value, expected) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(value === null ? parseSummary({ summary: null }) : parse(value)).toEqual(expected);
    warn.mockRestore();
  });
});

describe('the ask protocol', () => {
  let store: Map<string, string>;
  let posts: number;
  let polls: unknown[];
  let post: () => unknown;

  beforeEach(() => {
    store = new Map();
    posts = 0;
    polls = [];
    post = () => answer();
    askEnvironment.storage = () => ({
      getItem: (key) => store.get(key) ?? null,
      setItem: (key, value) => void store.set(key, value),
      removeItem: (key) => void store.delete(key),
    });
    askEnvironment.sleep = () => Promise.resolve();
    askEnvironment.newId = () => REQUEST;
    bridge = installFakeBridge({
      get_quick_settings: () => ({ smart: true }),
      meetings_api_request: (args) => {
        if (args.method === 'POST') {
          posts++;
          return post();
        }
        const next = polls.shift();
        if (next instanceof Error) throw next.message;
        return next ?? { status: 'pending' };
      },
    });
  });
  const pendingKeys = () => [...store.keys()].filter((key) => key.startsWith(`${ASK_PENDING_PREFIX}${ID}:`));

  it('sends the question with the request id and removes the record on an answer', async () => {
    await expect(askMeeting(ID, 'Что решили?')).resolves.toMatchObject({ answer: 'Да' });
    expect(bridge!.argsOf('meetings_api_request')[0]).toEqual({
      method: 'POST',
      path: `/api/meetings/${ID}/ask/full-context`,
      body: { question: 'Что решили?', smart: true, client_request_id: REQUEST, context_contract: 'full-v1' },
    });
    expect(pendingKeys()).toEqual([]);
  });

  it('keys the record by the SHA-256 of the ordered request', async () => {
    post = () => {
      throw 'HTTP 504: timeout';
    };
    polls = [{ status: 'failed' }];
    await expect(askMeeting(ID, 'q')).rejects.toThrow('coach_context_unavailable');
    // sha256('{"question":"q"}')
    const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('{"question":"q"}')))]
      .map((b) => b.toString(16).padStart(2, '0'))
      .join('');
    expect(bridge!.argsOf('meetings_api_request')[1]?.path).toBe(`/api/meetings/${ID}/ask/requests/${REQUEST}`);
    expect(digest).toHaveLength(64);
    store.set(`${ASK_PENDING_PREFIX}${ID}:${digest}`, JSON.stringify({ id: REQUEST, created: 1 }));
    polls = [{ status: 'completed', result: answer(), context: context() }];
    await askMeeting(ID, 'q');
    expect(posts).toBe(1);
  });

  it('keeps the record after a proxy time-out and polls it again without a second POST', async () => {
    post = () => {
      throw 'HTTP 504: gateway timeout';
    };
    await expect(askMeeting(ID, 'q')).rejects.toThrow('coach_context_unavailable');
    expect(polls).toEqual([]);
    expect(bridge!.argsOf('meetings_api_request').filter((a) => a.method === 'GET')).toHaveLength(8);
    expect(pendingKeys()).toHaveLength(1);
    polls = [{ status: 'pending' }, { status: 'completed', result: answer(), context: context() }];
    await expect(askMeeting(ID, 'q')).resolves.toMatchObject({ answer: 'Да' });
    expect(posts).toBe(1);
    expect(pendingKeys()).toEqual([]);
  });

  it.each([
    ['HTTP 429: slow down', 0],
    ['HTTP 400: bad', 0],
    ['coach_context_not_started', 0],
    ['HTTP 500: oops', 1],
    ['network down', 1],
  ])('a send failing with %s keeps %i records', async (text, kept) => {
    post = () => {
      throw text;
    };
    polls = Array.from({ length: 8 }, () => new Error('HTTP 503: busy'));
    await expect(askMeeting(ID, 'q')).rejects.toBeDefined();
    expect(pendingKeys()).toHaveLength(kept);
  });

  it.each([
    ['a snapshot mismatch', { status: 'completed', result: answer(), context: context({ snapshot_sha256: 'b'.repeat(64) }) }, 1],
    ['an incomplete status context', { status: 'completed', result: answer(), context: context({ complete: false }) }, 1],
    ['an unknown status', { status: 'weird' }, 1],
    ['a failed status', { status: 'failed' }, 0],
  ])('%s fails the ask and leaves %i records', async (_name, status, kept) => {
    post = () => {
      throw 'HTTP 502: proxy';
    };
    polls = [status];
    await expect(askMeeting(ID, 'q')).rejects.toThrow('coach_context_unavailable');
    expect(pendingKeys()).toHaveLength(kept);
  });

  it('refuses an answer built without the full context', async () => {
    post = () => answer({ context: context({ mode: 'partial' }) });
    await expect(askMeeting(ID, 'q')).rejects.toThrow('coach_context_unavailable');
  });

  it('discards a malformed record and asks afresh', async () => {
    post = () => {
      throw 'HTTP 504: t';
    };
    await expect(askMeeting(ID, 'q')).rejects.toThrow();
    const [key] = pendingKeys();
    store.set(key!, JSON.stringify({ id: 'not-a-uuid', created: 1 }));
    post = () => answer();
    await expect(askMeeting(ID, 'q')).resolves.toMatchObject({ answer: 'Да' });
    expect(posts).toBe(2);
    expect(pendingKeys()).toEqual([]);
  });

  it('joins identical asks running in the page', async () => {
    let release: (value: unknown) => void = () => {};
    post = () => new Promise((resolve) => (release = resolve));
    const first = askMeeting(ID, 'q');
    const second = askMeeting(ID, 'q');
    await vi.waitFor(() => expect(posts).toBe(1));
    release(answer());
    await expect(Promise.all([first, second])).resolves.toHaveLength(2);
    expect(posts).toBe(1);
  });

  it('sends files through the attachment command with their own key', async () => {
    bridge!.replies.set('meeting_ask_with_attachments', () => answer());
    await askMeetingWithFiles(ID, 'q', [{ name: 'a.txt', dataBase64: 'YQ==', mediaType: '' }]);
    expect(bridge!.argsOf('meeting_ask_with_attachments')[0]).toEqual({
      meetingId: ID,
      question: 'q',
      userMode: '',
      smart: true,
      clientRequestId: REQUEST,
      contextContract: 'full-v1',
      files: [{ name: 'a.txt', dataBase64: 'YQ==', mediaType: 'application/octet-stream' }],
    });
  });
});
