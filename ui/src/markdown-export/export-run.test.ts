import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../home/testing/fake-bridge';
import { exportMeetingsToMarkdown } from './export-run';

const meeting = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  title: `Meeting ${id}`,
  status: 'finished',
  started_at: '2025-03-07T09:05:00Z',
  duration_sec: 60,
  summary: null,
  ...fields,
});
const transcript = { lines: [{ id: 1, channel: 'M', text: 'hi', is_final: true, ts_ms: 1 }], older_cursor: null, live_cursor: null, has_more_older: false, has_more_newer: false };

let bridge: FakeBridge;
let meetings: Array<ReturnType<typeof meeting>>;
let held: string[];
let writeFailures: Set<string>;
let folderChangedAt: string | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  meetings = [];
  held = [];
  writeFailures = new Set();
  folderChangedAt = undefined;
  bridge = installFakeBridge({
    list_exported_markdown_ids: () => held,
    write_meeting_markdown: (args) => {
      const id = args.meetingId as string;
      if (id === folderChangedAt) throw 'markdown export folder changed';
      if (writeFailures.has(id)) throw 'create markdown tmp: No space left on device';
      return `/docs/${args.filename as string}`;
    },
    meetings_api_request: (args) => {
      const path = args.path as string;
      const list = /^\/api\/meetings\?limit=(\d+)&offset=(\d+)$/.exec(path);
      if (list) return meetings.slice(Number(list[2]), Number(list[2]) + Number(list[1]));
      const one = /^\/api\/meetings\/([^/?]+)$/.exec(path);
      if (one) return meetings.find((m) => m.id === decodeURIComponent(one[1]!));
      if (path.includes('/transcript/page')) return transcript;
      throw `HTTP 404: ${path}`;
    },
  });
});
afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
});

const written = () => bridge.argsOf('write_meeting_markdown').map((args) => args.meetingId);

describe('exportMeetingsToMarkdown', () => {
  it('backfills ready meetings the folder lacks, pausing between them', async () => {
    meetings = [meeting('a'), meeting('b'), meeting('c', { summary_status: 'generating' }), meeting('d', { status: 'active' }), meeting('e')];
    held = ['b'];
    const run = exportMeetingsToMarkdown({ locale: 'ru' });
    await vi.advanceTimersByTimeAsync(0);
    expect(written()).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(599);
    expect(written()).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(1);
    await expect(run).resolves.toEqual({ exportedCount: 2, skippedCount: 1, failedCount: 0 });
    expect(written()).toEqual(['a', 'e']);
    const first = bridge.argsOf('write_meeting_markdown')[0]!;
    expect(first).toMatchObject({ dir: null, filename: '2025-03-07_09-05_meeting-a.md' });
    expect(first.content).toContain('- **Я:** hi');
  });

  it('stops after three write failures in a row; a success in between resets the count', async () => {
    meetings = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((id) => meeting(id));
    writeFailures = new Set(['a', 'b', 'd', 'e', 'f', 'g']);
    const run = exportMeetingsToMarkdown({ locale: 'en', delayMs: 0 });
    await expect(run).resolves.toEqual({ exportedCount: 1, skippedCount: 0, failedCount: 5, writeFailed: true });
    expect(written()).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
  });

  it('ends silently when the folder changed', async () => {
    meetings = ['a', 'b', 'c'].map((id) => meeting(id));
    folderChangedAt = 'b';
    await expect(exportMeetingsToMarkdown({ locale: 'en', delayMs: 0 })).resolves.toEqual({ exportedCount: 1, skippedCount: 0, failedCount: 0 });
  });

  it('a newer backfill stops the older one before its next meeting', async () => {
    meetings = ['a', 'b', 'c'].map((id) => meeting(id));
    const old = exportMeetingsToMarkdown({ dir: 'Old', locale: 'en' });
    await vi.advanceTimersByTimeAsync(0);
    expect(written()).toEqual(['a']);
    const newer = exportMeetingsToMarkdown({ dir: 'New', locale: 'en', delayMs: 0 });
    await vi.advanceTimersByTimeAsync(600);
    await expect(old).resolves.toMatchObject({ exportedCount: 1 });
    await expect(newer).resolves.toMatchObject({ exportedCount: 3 });
    expect(bridge.argsOf('write_meeting_markdown').map((args) => `${args.dir as string}:${args.meetingId as string}`)).toEqual([
      'Old:a',
      'New:a',
      'New:b',
      'New:c',
    ]);
  });

  it('joins a run already in flight for the same folder and meetings', async () => {
    meetings = [meeting('a')];
    const first = exportMeetingsToMarkdown({ locale: 'en', meetingIds: ['a'], overwriteExisting: true });
    const second = exportMeetingsToMarkdown({ locale: 'en', meetingIds: ['a'], overwriteExisting: true });
    expect(second).toBe(first);
    await first;
    expect(written()).toEqual(['a']);
  });

  it('a targeted export overwrites a file the folder already holds', async () => {
    meetings = [meeting('a')];
    held = ['a'];
    await expect(exportMeetingsToMarkdown({ locale: 'en', meetingIds: ['a'] })).resolves.toEqual({ exportedCount: 0, skippedCount: 1, failedCount: 0 });
    await expect(exportMeetingsToMarkdown({ locale: 'en', meetingIds: ['a'], overwriteExisting: true })).resolves.toEqual({
      exportedCount: 1,
      skippedCount: 0,
      failedCount: 0,
    });
  });

  it('does nothing when the folder cannot be listed, and counts unreadable meetings as failed', async () => {
    bridge.replies.set('list_exported_markdown_ids', () => {
      throw 'markdown export folder changed';
    });
    await expect(exportMeetingsToMarkdown({ locale: 'en', meetingIds: ['a'] })).resolves.toEqual({ exportedCount: 0, skippedCount: 0, failedCount: 0 });
    bridge.replies.set('list_exported_markdown_ids', () => []);
    await expect(exportMeetingsToMarkdown({ locale: 'en', meetingIds: ['missing'] })).resolves.toEqual({ exportedCount: 0, skippedCount: 0, failedCount: 1 });
  });
});
