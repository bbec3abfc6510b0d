// Writing finished meetings as Markdown files: one run per folder and
// meeting set, a newer backfill ending an older one before its next meeting.
import { listExportedMarkdownIds, writeMeetingMarkdown } from '../shared/commands';
import { errorMessage } from '../shared/errors';
import { getFullTranscript, getMeeting, listMeetings, MEETING_PAGE_SIZE, type Meeting } from '../shared/meetings-api';
import { buildMeetingMarkdown, markdownFileName, summaryToMarkdown, type MarkdownLine } from './markdown';

export interface ExportOptions {
  dir?: string | null;
  locale: string;
  meetingIds?: readonly string[];
  overwriteExisting?: boolean;
  delayMs?: number;
}

export interface ExportResult {
  exportedCount: number;
  skippedCount: number;
  failedCount: number;
  writeFailed?: boolean;
}

export const BACKFILL_MAX_PAGES = 200;
export const EXPORT_PAUSE_MS = 600;
export const MAX_CONSECUTIVE_WRITE_FAILURES = 3;

const FOLDER_CHANGED = 'markdown export folder changed';

// Replaced by tests for a fake clock.
export const exportEnvironment = {
  sleep: (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms)),
};

const isReady = (meeting: Meeting) => meeting.status === 'finished' && meeting.summary_status !== 'generating';
const zero = (): ExportResult => ({ exportedCount: 0, skippedCount: 0, failedCount: 0 });

let backfillToken = 0;
const running = new Map<string, { promise: Promise<ExportResult>; token?: number }>();

async function backfillIds(): Promise<string[]> {
  const ids: string[] = [];
  for (let page = 0; page < BACKFILL_MAX_PAGES; page++) {
    let meetings: Meeting[];
    try {
      meetings = await listMeetings({ limit: MEETING_PAGE_SIZE, offset: page * MEETING_PAGE_SIZE });
    } catch {
      break;
    }
    if (!Array.isArray(meetings) || meetings.length === 0) break;
    for (const meeting of meetings) if (isReady(meeting) && !ids.includes(meeting.id)) ids.push(meeting.id);
    if (meetings.length < MEETING_PAGE_SIZE) break;
  }
  return ids;
}

async function run(options: ExportOptions, cancelled: () => boolean): Promise<ExportResult> {
  const result = zero();
  if (cancelled()) return result;
  let present: unknown;
  try {
    present = await listExportedMarkdownIds(options.dir);
  } catch {
    return result;
  }
  if (!Array.isArray(present)) return result;
  const held = new Set(present.filter((id): id is string => typeof id === 'string'));
  const targeted = options.meetingIds !== undefined;
  const ids = targeted ? [...new Set(options.meetingIds!.filter((id) => id !== ''))] : await backfillIds();
  const pause =
    typeof options.delayMs === 'number' && options.delayMs >= 0 ? options.delayMs : targeted && ids.length === 1 ? 0 : EXPORT_PAUSE_MS;
  let processed = 0;
  let consecutiveFailures = 0;
  for (const id of ids) {
    if (cancelled()) break;
    if (!options.overwriteExisting && held.has(id)) {
      result.skippedCount++;
      continue;
    }
    if (processed++ > 0 && pause > 0) {
      await exportEnvironment.sleep(pause);
      if (cancelled()) break;
    }
    let content: string;
    let filename: string;
    try {
      const meeting = await getMeeting(id);
      if (!isReady(meeting)) {
        result.skippedCount++;
        continue;
      }
      const { lines } = await getFullTranscript(id);
      const kept: MarkdownLine[] = lines
        .filter((line) => line.text.trim() !== '')
        .map((line) => ({ channel: line.channel === 'M' ? 'M' : 'K', text: line.text }));
      const locale = typeof meeting.output_locale === 'string' && meeting.output_locale !== '' ? meeting.output_locale : options.locale;
      const title = (meeting.title ?? '').trim();
      content = buildMeetingMarkdown({
        id: meeting.id,
        title,
        startedAt: meeting.started_at ?? '',
        durationSec: meeting.duration_sec ?? 0,
        summary: summaryToMarkdown(meeting, locale),
        lines: kept,
        locale,
      });
      filename = markdownFileName(meeting.id, title, meeting.started_at);
    } catch {
      result.failedCount++;
      continue;
    }
    try {
      await writeMeetingMarkdown({ dir: options.dir, filename, meetingId: id, content });
      consecutiveFailures = 0;
      result.exportedCount++;
      held.add(id);
    } catch (error) {
      if ((errorMessage(error) ?? '').includes(FOLDER_CHANGED)) break;
      result.failedCount++;
      if (++consecutiveFailures >= MAX_CONSECUTIVE_WRITE_FAILURES) {
        result.writeFailed = true;
        break;
      }
    }
  }
  return result;
}

// The one entry point of every export.
export function exportMeetingsToMarkdown(options: ExportOptions): Promise<ExportResult> {
  const key = `${(options.dir ?? '').trim()}::${(options.meetingIds ?? []).join(',')}`;
  const targeted = options.meetingIds !== undefined;
  const current = running.get(key);
  if (current !== undefined && (targeted || current.token === backfillToken)) return current.promise;
  const token = targeted ? undefined : ++backfillToken;
  const cancelled = () => token !== undefined && token !== backfillToken;
  const entry: { promise: Promise<ExportResult>; token?: number } = { promise: Promise.resolve(zero()), token };
  entry.promise = run(options, cancelled).finally(() => {
    if (running.get(key) === entry) running.delete(key);
  });
  running.set(key, entry);
  return entry.promise;
}
