// The meetings API as the pages reach it: every call goes through the
// program's proxy command with its path and body fixed here, and paged
// reads are checked for consistency before anything is shown.
import { meetingsApiRequest } from '../account/ipc';
import { errorMessage } from './errors';

export interface Meeting {
  id: string;
  status?: string;
  title?: string;
  started_at?: string;
  ended_at?: string | null;
  duration_sec?: number | null;
  content_cleared_at?: string | null;
  [field: string]: unknown;
}

export interface TranscriptLineRecord {
  id: number;
  meeting_id?: string;
  channel: string;
  text: string;
  is_final: boolean;
  ts_ms: number;
  recording_ms?: number | null;
  speaker?: string | number | null;
  speaker_number?: number | null;
  stream_id?: string | null;
  segment_id?: string | null;
  source_event_ids?: string[] | null;
  stream_complete?: boolean;
  [field: string]: unknown;
}

export interface TranscriptPage {
  lines: TranscriptLineRecord[];
  total?: number;
  base_ts_ms?: number | null;
  older_cursor: string | null;
  live_cursor: string | null;
  has_more_older: boolean;
  has_more_newer: boolean;
  replace_snapshot?: boolean;
  replace_from_ms?: number | null;
}

export interface ChatTurn {
  id: number;
  meeting_id: string;
  ts_ms: number;
  button?: string;
  question?: string | null;
  response: string;
  [field: string]: unknown;
}

export const TRANSCRIPT_PAGE_LIMIT = 200;
export const TRANSCRIPT_SNAPSHOT_LIMIT = 500;
export const CHAT_PAGE_LIMIT = 500;
const LEGACY_CHAT_PAGE = 1000;
const LEGACY_TRANSCRIPT_LIMIT = 10_000;

const base = (id: string) => `/api/meetings/${encodeURIComponent(id)}`;
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export function getMeeting(id: string): Promise<Meeting> {
  return meetingsApiRequest<Meeting>('GET', base(id));
}

export function createMeeting(outputLocale: string): Promise<Meeting> {
  return meetingsApiRequest<Meeting>('POST', '/api/meetings', { output_locale: outputLocale });
}

// The server-side finish; without a duration the request has no body.
export function finishMeeting(id: string, durationSec?: number | null): Promise<Meeting> {
  const body = typeof durationSec === 'number' ? { duration_sec: durationSec } : null;
  return meetingsApiRequest<Meeting>('PATCH', `${base(id)}/finish`, body);
}

export async function deleteMeeting(id: string): Promise<void> {
  await meetingsApiRequest('DELETE', base(id));
}

const CONFLICT_REPLY = /^HTTP 409:\s*(\{[\s\S]*\})$/;
const MEETING_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

// The id of the meeting a 409 "meeting_already_active" names, when it is a UUID.
export function activeMeetingConflict(error: unknown): string | undefined {
  const text = errorMessage(error);
  const match = text === undefined ? null : CONFLICT_REPLY.exec(text.trim());
  if (match === null) return undefined;
  let body: unknown;
  try {
    body = JSON.parse(match[1] ?? '');
  } catch {
    return undefined;
  }
  const detail = isRecord(body) ? body.detail : undefined;
  if (!isRecord(detail) || detail.code !== 'meeting_already_active') return undefined;
  const id = detail.meeting_id;
  return typeof id === 'string' && MEETING_UUID.test(id) ? id : undefined;
}

// ---- transcript

const END_MARKERS = /<fin>|<end>/g;

export function cleanTranscriptLines(lines: unknown): TranscriptLineRecord[] {
  if (!Array.isArray(lines)) return [];
  const out: TranscriptLineRecord[] = [];
  for (const line of lines) {
    if (!isRecord(line) || typeof line.text !== 'string') continue;
    const text = line.text.replace(END_MARKERS, '');
    if (text.trim() === '') continue;
    out.push({ ...(line as unknown as TranscriptLineRecord), text });
  }
  return out;
}

// Union by id (the later copy wins), by time, then channel where the lines
// carry recording times, then id.
export function mergeTranscriptLines(
  a: readonly TranscriptLineRecord[],
  b: readonly TranscriptLineRecord[],
): TranscriptLineRecord[] {
  const byId = new Map<number, TranscriptLineRecord>();
  for (const line of [...a, ...b]) byId.set(line.id, line);
  const lines = [...byId.values()];
  const byChannel = lines.some((line) => typeof line.recording_ms === 'number');
  return lines.sort(
    (x, y) =>
      x.ts_ms - y.ts_ms || (byChannel ? (x.channel < y.channel ? -1 : x.channel > y.channel ? 1 : 0) : 0) || x.id - y.id,
  );
}

function toPage(reply: unknown): TranscriptPage {
  const record = isRecord(reply) ? reply : {};
  const page: TranscriptPage = {
    lines: cleanTranscriptLines(record.lines),
    older_cursor: textOrNull(record.older_cursor),
    live_cursor: textOrNull(record.live_cursor),
    has_more_older: record.has_more_older === true,
    has_more_newer: record.has_more_newer === true,
  };
  if (typeof record.total === 'number') page.total = record.total;
  if (typeof record.base_ts_ms === 'number' || record.base_ts_ms === null) page.base_ts_ms = record.base_ts_ms;
  if (typeof record.replace_snapshot === 'boolean') page.replace_snapshot = record.replace_snapshot;
  if (typeof record.replace_from_ms === 'number') page.replace_from_ms = record.replace_from_ms;
  return page;
}

export interface TranscriptPageOptions {
  limit?: number;
  before?: string | null;
  after?: string | null;
  minimumConfirmedWords?: number;
}

function pagePath(id: string, limit: number, cursor: { before?: string | null; after?: string | null }): string {
  let path = `${base(id)}/transcript/page?limit=${limit}`;
  if (cursor.before) path += `&before=${encodeURIComponent(cursor.before)}`;
  if (cursor.after) path += `&after=${encodeURIComponent(cursor.after)}`;
  return `${path}&include_drafts=true`;
}

export function countConfirmedWords(lines: readonly TranscriptLineRecord[]): number {
  return lines.filter((line) => line.is_final).reduce((sum, line) => sum + line.text.split(/\s+/).filter((w) => w !== '').length, 0);
}

export async function getTranscriptPage(id: string, options: TranscriptPageOptions = {}): Promise<TranscriptPage> {
  const limit = options.limit ?? TRANSCRIPT_PAGE_LIMIT;
  let page: TranscriptPage;
  try {
    page = toPage(await meetingsApiRequest('GET', pagePath(id, limit, options)));
  } catch (error) {
    const plain = !options.before && !options.after;
    if (!plain || !/HTTP 404:/i.test(errorMessage(error) ?? '')) throw error;
    const lines = cleanTranscriptLines(
      await meetingsApiRequest('GET', `${base(id)}/transcript?limit=${LEGACY_TRANSCRIPT_LIMIT}&include_drafts=true`),
    );
    return {
      lines,
      total: lines.length,
      base_ts_ms: lines[0]?.ts_ms ?? null,
      older_cursor: null,
      live_cursor: null,
      has_more_older: false,
      has_more_newer: false,
    };
  }
  const minimum = options.minimumConfirmedWords ?? 0;
  const seen = new Set<string>();
  while (page.older_cursor !== null && countConfirmedWords(page.lines) < minimum) {
    const cursor = page.older_cursor;
    if (seen.has(cursor)) throw new Error('transcript cursor did not advance');
    seen.add(cursor);
    const older = toPage(await meetingsApiRequest('GET', pagePath(id, limit, { before: cursor })));
    page = { ...page, lines: mergeTranscriptLines(older.lines, page.lines), older_cursor: older.older_cursor, has_more_older: older.has_more_older };
  }
  return page;
}

// Every saved line, walked back from the newest page; also the newest
// page's live cursor, from which the overlay follows the saved transcript.
export async function getFullTranscript(id: string): Promise<{ lines: TranscriptLineRecord[]; live_cursor: string | null }> {
  const newest = toPage(await meetingsApiRequest('GET', pagePath(id, TRANSCRIPT_SNAPSHOT_LIMIT, {})));
  let lines = newest.lines;
  let last = newest;
  const seen = new Set<string>();
  while (last.older_cursor !== null) {
    const cursor = last.older_cursor;
    if (seen.has(cursor)) throw new Error('transcript cursor did not advance');
    seen.add(cursor);
    last = toPage(await meetingsApiRequest('GET', pagePath(id, TRANSCRIPT_SNAPSHOT_LIMIT, { before: cursor })));
    lines = mergeTranscriptLines(last.lines, lines);
  }
  if (last.has_more_older || newest.has_more_newer) throw new Error('incomplete transcript snapshot');
  return { lines, live_cursor: newest.live_cursor };
}

// ---- chat turns

const SNAPSHOT = /^[0-9a-f]{64}$/;

async function legacyChatTurns(id: string): Promise<ChatTurn[]> {
  const turns: ChatTurn[] = [];
  const seen = new Set<number>();
  for (let offset = 0; ; offset += LEGACY_CHAT_PAGE) {
    const reply = await meetingsApiRequest<unknown>('GET', `${base(id)}/turns?limit=${LEGACY_CHAT_PAGE}&offset=${offset}`);
    if (!Array.isArray(reply) || reply.length > LEGACY_CHAT_PAGE) throw new Error('incomplete legacy chat');
    for (const turn of reply as ChatTurn[]) {
      if (seen.has(turn.id)) throw new Error('duplicate legacy chat turn');
      seen.add(turn.id);
      turns.push(turn);
    }
    if (reply.length < LEGACY_CHAT_PAGE) return turns;
  }
}

function checkedTurn(value: unknown, id: string): ChatTurn {
  const turn = isRecord(value) ? value : {};
  const ok =
    Number.isSafeInteger(turn.id) &&
    (turn.id as number) > 0 &&
    turn.meeting_id === id &&
    typeof turn.ts_ms === 'number' &&
    Number.isFinite(turn.ts_ms) &&
    typeof turn.response === 'string';
  if (!ok) throw new Error('incomplete chat turn');
  return turn as unknown as ChatTurn;
}

export async function getChatTurns(id: string): Promise<ChatTurn[]> {
  let reply: unknown;
  try {
    reply = await meetingsApiRequest('GET', `${base(id)}/turns/page?limit=${CHAT_PAGE_LIMIT}`);
  } catch (error) {
    if (/^HTTP 404:/.test(errorMessage(error) ?? '')) return legacyChatTurns(id);
    throw error;
  }
  const turns: ChatTurn[] = [];
  const seenTurns = new Set<number>();
  const seenCursors = new Set<string>();
  let snapshot: string | undefined;
  for (;;) {
    const page = isRecord(reply) ? reply : {};
    const cursor = page.next_cursor;
    if (
      !Array.isArray(page.turns) ||
      typeof page.snapshot !== 'string' ||
      !SNAPSHOT.test(page.snapshot) ||
      !(cursor === null || (typeof cursor === 'string' && cursor !== ''))
    ) {
      throw new Error('incomplete chat page');
    }
    if (snapshot === undefined) snapshot = page.snapshot;
    else if (page.snapshot !== snapshot) throw new Error('chat snapshot changed');
    for (const value of page.turns) {
      const turn = checkedTurn(value, id);
      if (seenTurns.has(turn.id)) throw new Error('duplicate chat turn');
      seenTurns.add(turn.id);
      const previous = turns[turns.length - 1];
      if (previous !== undefined && (turn.ts_ms < previous.ts_ms || (turn.ts_ms === previous.ts_ms && turn.id <= previous.id))) {
        throw new Error('chat page out of order');
      }
      turns.push(turn);
    }
    if (cursor === null) return turns;
    if (page.turns.length === 0) throw new Error('incomplete chat page');
    if (seenCursors.has(cursor as string)) throw new Error('chat cursor did not advance');
    seenCursors.add(cursor as string);
    reply = await meetingsApiRequest(
      'GET',
      `${base(id)}/turns/page?limit=${CHAT_PAGE_LIMIT}&after=${encodeURIComponent(cursor as string)}`,
    );
  }
}
