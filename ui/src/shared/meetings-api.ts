// The meetings API as the pages reach it: every call goes through the
// program's proxy command with its path and body fixed here, and paged
// reads are checked for consistency before anything is shown.
import { meetingsApiRequest } from '../account/ipc';
import { invoke } from './bridge';
import { errorMessage } from './errors';
import { getQuickSettings } from './quick-settings';

export interface Meeting {
  id: string;
  status?: string;
  title?: string;
  description?: string;
  summary_status?: string | null;
  summary?: string | null;
  summary_remaining_today?: number;
  source?: string;
  output_locale?: string | null;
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

// ---- meetings

export const MEETING_PAGE_SIZE = 50;

// The shape of a meeting in the history list and the search palette.
export interface MeetingListItem {
  id: string;
  title: string;
  description: string;
  startedAt: string;
  durationSec: number | null;
  summaryStatus?: string;
  source?: string;
  contentClearedAt?: string | null;
  status: 'finished' | 'active';
  titlePending: boolean;
}

export function toMeetingListItem(meeting: Meeting): MeetingListItem {
  const title = typeof meeting.title === 'string' ? meeting.title.trim() : '';
  const item: MeetingListItem = {
    id: meeting.id,
    title,
    description: typeof meeting.description === 'string' ? meeting.description : '',
    startedAt: typeof meeting.started_at === 'string' ? meeting.started_at : '',
    durationSec: typeof meeting.duration_sec === 'number' ? meeting.duration_sec : null,
    status: meeting.status === 'finished' ? 'finished' : 'active',
    titlePending: title === '' && meeting.summary_status === 'generating',
  };
  if (typeof meeting.summary_status === 'string') item.summaryStatus = meeting.summary_status;
  if (typeof meeting.source === 'string') item.source = meeting.source;
  if (meeting.content_cleared_at !== undefined) item.contentClearedAt = meeting.content_cleared_at;
  return item;
}

export interface ListMeetingsOptions {
  limit?: number;
  offset?: number;
  includeUnfinished?: boolean;
}

export function listMeetings(options: ListMeetingsOptions = {}): Promise<Meeting[]> {
  const limit = options.limit ?? MEETING_PAGE_SIZE;
  const offset = options.offset ?? 0;
  const unfinished = options.includeUnfinished ? '&include_unfinished=true' : '';
  return meetingsApiRequest<Meeting[]>('GET', `/api/meetings?limit=${limit}&offset=${offset}${unfinished}`);
}

export function searchMeetings(query: string): Promise<Meeting[]> {
  return meetingsApiRequest<Meeting[]>('GET', `/api/meetings/search?q=${encodeURIComponent(query)}`);
}

export function resumeMeeting(id: string): Promise<{ meeting: Meeting; transitioned: boolean }> {
  return meetingsApiRequest('POST', `${base(id)}/resume`);
}

export function updateMeeting(id: string, patch: { title: string } | { summary: unknown }): Promise<Meeting> {
  return meetingsApiRequest<Meeting>('PATCH', base(id), patch);
}

export type SummaryDetailLevel = 'standard' | 'concise' | 'detailed';

export interface RegenerateSummaryOptions {
  initial: boolean;
  instruction?: string;
  profileId?: string | null;
  detailLevel?: SummaryDetailLevel;
}

export async function regenerateSummary(
  id: string,
  options: RegenerateSummaryOptions,
): Promise<{ summary: unknown; remaining_today?: number }> {
  const reply = await meetingsApiRequest<{ summary: unknown; remaining_today?: number }>('POST', `${base(id)}/regenerate-summary`, {
    initial: options.initial,
    instruction: options.instruction ?? '',
    profile_id: options.profileId ?? null,
    detail_level: options.detailLevel ?? 'standard',
  });
  const summary = reply?.summary;
  // A classic summary always carries a text overview.
  if (isRecord(summary) && !Array.isArray(summary.sections) && typeof summary.overview !== 'string') {
    return { ...reply, summary: { ...summary, overview: '' } };
  }
  return reply;
}

export interface MeetingEmail {
  recipients: string[];
  sections: string[];
  subject: string;
  message: string;
  html: string;
  idempotencyKey: string;
}

export function sendMeetingEmail(id: string, email: MeetingEmail): Promise<{ status: string; failed_recipients?: string[] }> {
  return meetingsApiRequest('POST', `${base(id)}/email`, {
    recipients: email.recipients,
    sections: email.sections,
    subject: email.subject,
    composed_message: email.message,
    composed_html: email.html,
    idempotency_key: email.idempotencyKey,
  });
}

export interface MeetingAttachment {
  id: string;
  file_name?: string;
  media_type?: string;
  size_bytes?: number;
}

export async function getAttachmentDataUrl(id: string, attachment: MeetingAttachment): Promise<string> {
  const data = await invoke<string>('meeting_attachment_content', { meetingId: id, attachmentId: attachment.id });
  return `data:${attachment.media_type ?? 'application/octet-stream'};base64,${data}`;
}

export function getAttachmentText(id: string, attachmentId: string): Promise<{ text: string }> {
  return invoke('meeting_attachment_text', { meetingId: id, attachmentId });
}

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

// ---- summaries

export interface SummarySection {
  title: string;
  items: string[];
}

export interface SummaryTask {
  text: string;
  done: boolean;
  assignee: string;
}

export type ParsedSummary =
  | { kind: 'sections'; sections: SummarySection[] }
  | {
      kind: 'classic';
      overview: string;
      highlights: string[];
      discussed: string[];
      decisions: string[];
      open_questions: string[];
      tasks: SummaryTask[];
    };

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const blank = (text: string) => text.trim() === '';

export function parseSummary(meeting: Pick<Meeting, 'summary'>): ParsedSummary | undefined {
  const raw = meeting.summary;
  if (raw === null || raw === undefined || raw === '') return undefined;
  let value: unknown;
  try {
    value = typeof raw === 'string' ? JSON.parse(raw) : raw;
  } catch (error) {
    console.warn('[meeting] parseSummary failed:', error);
    return undefined;
  }
  if (!isRecord(value)) return undefined;
  if (Array.isArray(value.sections)) {
    const sections = value.sections
      .filter(isRecord)
      .map((section) => ({ title: typeof section.title === 'string' ? section.title : '', items: texts(section.items) }))
      .filter((section) => section.title.trim() !== '');
    if (!sections.some((section) => section.items.some((item) => !blank(item)))) return undefined;
    return { kind: 'sections', sections };
  }
  const tasks = (Array.isArray(value.tasks) ? value.tasks : [])
    .filter(isRecord)
    .map((task) => ({
      text: typeof task.text === 'string' ? task.text.trim() : '',
      done: task.done === true,
      assignee: typeof task.assignee === 'string' ? task.assignee.trim() : '',
    }))
    .filter((task) => task.text !== '');
  const summary = {
    kind: 'classic' as const,
    overview: typeof value.overview === 'string' ? value.overview : '',
    highlights: texts(value.highlights),
    discussed: texts(value.discussed),
    decisions: texts(value.decisions),
    open_questions: texts(value.open_questions),
    tasks,
  };
  const lists = [summary.highlights, summary.discussed, summary.decisions, summary.open_questions];
  if (blank(summary.overview) && lists.every((list) => list.every(blank)) && tasks.length === 0) return undefined;
  return summary;
}

// ---- questions over a meeting

export interface AskContext {
  version?: unknown;
  mode?: unknown;
  complete?: unknown;
  snapshot_sha256?: unknown;
}

export interface AskAnswer {
  id: string | number;
  answer: string;
  asked_at?: string;
  sources?: unknown[];
  attachments?: unknown[];
  context?: AskContext;
  [field: string]: unknown;
}

export interface MeetingAttachmentUpload {
  name: string;
  dataBase64: string;
  mediaType: string;
}

export const ASK_PENDING_PREFIX = 'assistant.ask.pending.v1:';
export const ASK_MAX_POLLS = 8;
export const ASK_POLL_INTERVAL_MS = 1_500;
const CONTEXT_UNAVAILABLE = 'coach_context_unavailable';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const SHA256_HEX = /^[0-9a-f]{64}$/;
const DEFINITIVE_HTTP = /^HTTP (400|401|403|404|422|429):/;

// What the protocol reaches outside itself; tests replace the parts.
export const askEnvironment = {
  storage: (): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> => window.localStorage,
  sleep: (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms)),
  now: (): number => Date.now(),
  newId: (): string => crypto.randomUUID(),
};

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

function isFullContext(context: unknown): context is AskContext {
  return (
    isRecord(context) &&
    context.version === 'full-v1' &&
    context.complete === true &&
    (context.mode === 'full' || context.mode === 'full_pass') &&
    typeof context.snapshot_sha256 === 'string' &&
    SHA256_HEX.test(context.snapshot_sha256)
  );
}

function checkedAnswer(answer: unknown): AskAnswer {
  if (!isRecord(answer) || !isFullContext(answer.context)) throw new Error(CONTEXT_UNAVAILABLE);
  return answer as AskAnswer;
}

type StoredAsk = { id: string; created: number };

// A record that is not ours to use is dropped: kept, it would fail that
// question for good.
function readStoredAsk(key: string): StoredAsk | undefined {
  const storage = askEnvironment.storage();
  const text = storage.getItem(key);
  if (text === null) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    if (isRecord(value) && typeof value.id === 'string' && UUID_V4.test(value.id) && typeof value.created === 'number' && Number.isFinite(value.created)) {
      return { id: value.id, created: value.created };
    }
  } catch {
    // unreadable: dropped below
  }
  storage.removeItem(key);
  return undefined;
}

async function pollAsk(meetingId: string, requestId: string, key: string): Promise<AskAnswer> {
  const storage = askEnvironment.storage();
  for (let poll = 1; poll <= ASK_MAX_POLLS; poll++) {
    const status = await meetingsApiRequest<unknown>('GET', `${base(meetingId)}/ask/requests/${encodeURIComponent(requestId)}`);
    const state = isRecord(status) ? status.status : undefined;
    if (state === 'completed' && isRecord(status) && status.result !== undefined) {
      const answer = checkedAnswer(status.result);
      const own = status.context;
      const theirs = answer.context as AskContext;
      const agrees =
        isRecord(own) &&
        own.complete === true &&
        own.version === theirs.version &&
        own.mode === theirs.mode &&
        own.snapshot_sha256 === theirs.snapshot_sha256;
      if (!agrees) throw new Error(CONTEXT_UNAVAILABLE);
      storage.removeItem(key);
      return answer;
    }
    if (state === 'failed') {
      storage.removeItem(key);
      throw new Error(CONTEXT_UNAVAILABLE);
    }
    if (state !== 'pending') throw new Error(CONTEXT_UNAVAILABLE);
    if (poll < ASK_MAX_POLLS) await askEnvironment.sleep(ASK_POLL_INTERVAL_MS);
  }
  throw new Error(CONTEXT_UNAVAILABLE);
}

async function runAsk(
  meetingId: string,
  key: string,
  send: (requestId: string, smart: boolean) => Promise<unknown>,
): Promise<AskAnswer> {
  const stored = readStoredAsk(key);
  if (stored !== undefined) return pollAsk(meetingId, stored.id, key);
  const settings = await getQuickSettings();
  const smart = settings?.smart === true;
  const requestId = askEnvironment.newId();
  const storage = askEnvironment.storage();
  storage.setItem(key, JSON.stringify({ id: requestId, created: askEnvironment.now() }));
  let answer: unknown;
  try {
    answer = await send(requestId, smart);
  } catch (error) {
    const text = errorMessage(error) ?? String(error);
    if (text.includes('coach_context_not_started') || DEFINITIVE_HTTP.test(text)) {
      storage.removeItem(key);
      throw error;
    }
    return pollAsk(meetingId, requestId, key);
  }
  const checked = checkedAnswer(answer);
  storage.removeItem(key);
  return checked;
}

const runningAsks = new Map<string, Promise<AskAnswer>>();

async function askOnce(
  meetingId: string,
  request: object,
  send: (requestId: string, smart: boolean) => Promise<unknown>,
): Promise<AskAnswer> {
  const key = `${ASK_PENDING_PREFIX}${meetingId}:${await sha256Hex(JSON.stringify(request))}`;
  const running = runningAsks.get(key);
  if (running !== undefined) return running;
  const started = runAsk(meetingId, key, send).finally(() => runningAsks.delete(key));
  runningAsks.set(key, started);
  return started;
}

export function askMeeting(id: string, question: string): Promise<AskAnswer> {
  return askOnce(id, { question }, (requestId, smart) =>
    meetingsApiRequest('POST', `${base(id)}/ask/full-context`, {
      question,
      smart,
      client_request_id: requestId,
      context_contract: 'full-v1',
    }),
  );
}

export function askMeetingWithFiles(
  id: string,
  question: string,
  files: readonly MeetingAttachmentUpload[],
  userMode = '',
): Promise<AskAnswer> {
  const uploads = files.map((file) => ({ name: file.name, dataBase64: file.dataBase64, mediaType: file.mediaType || 'application/octet-stream' }));
  return askOnce(id, { question, userMode, files: uploads }, (requestId, smart) =>
    invoke('meeting_ask_with_attachments', {
      meetingId: id,
      question,
      userMode,
      smart,
      clientRequestId: requestId,
      contextContract: 'full-v1',
      files: uploads,
    }),
  );
}
