// The fake backend's meeting recovery and finish routes: per meeting a
// record (status, started_at, ended_at, duration_sec, content_cleared_at),
// the tokens it holds by event_id, the streams it reports closed and the
// answers it gives to uploads and finishes. Meetings exist once a test
// registers them through POST /__control/meetings/{id}; the recovery
// resource of any other meeting answers 404, while its other routes fall
// through to the proxy echo. POST /api/meetings creates an active meeting
// with a fresh id (or, while a conflict is scripted through POST
// /__control/meetings/conflict {meeting_id, times}, answers 409 with
// detail {code "meeting_already_active", meeting_id}); DELETE
// /api/meetings/{id} removes a meeting. Faults come from /__control/script rules and
// from per-meeting switches:
//   deleted                   every route of the meeting answers 404
//   no_recovery_route         the recovery resource answers 404
//   omit_content_cleared_at   GET recovery leaves the member out
//   omit_closed_stream_ids    upload answers leave closed_stream_ids out
//   omit_accepted_event_ids   upload answers leave accepted_event_ids out
//   drop_accepted_event_ids   each answer leaves out this many of its ids
//   finished_false            a finishing upload answers finished false and finishes nothing
//   hold_token_uploads_ms     an upload carrying tokens is stored at once and answered this much later
//   finish_delay_ms           a finishing upload is applied at once and answered this much later
// POST /api/meetings/{id}/clear wipes the meeting's tokens and sets a new
// content_cleared_at, which later uploads must state (see the clear block).
import { randomUUID } from 'node:crypto';

const UUID = '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}';
const RECOVERY = new RegExp(`^/api/meetings/(${UUID})/recovery$`);
const MEETING = new RegExp(`^/api/meetings/(${UUID})$`);
const FINISH = new RegExp(`^/api/meetings/(${UUID})/finish$`);
const CLEAR = new RegExp(`^/api/meetings/(${UUID})/clear$`);
export const CONTROL_MEETING = new RegExp(`^meetings/(${UUID})$`);
export const CONTROL_CONFLICT = 'meetings/conflict';
const MEETINGS = '/api/meetings';

const MAX_DURATION_SEC = 14400;
const RECORD_KEYS = ['status', 'started_at', 'ended_at', 'duration_sec', 'content_cleared_at'];
// What the history list and the Markdown export read besides.
const LIST_KEYS = ['title', 'description', 'summary', 'summary_status', 'source', 'output_locale', 'summary_remaining_today'];
const SWITCHES = {
  deleted: false,
  no_recovery_route: false,
  omit_content_cleared_at: false,
  omit_closed_stream_ids: false,
  omit_accepted_event_ids: false,
  drop_accepted_event_ids: 0,
  finished_false: false,
  hold_token_uploads_ms: 0,
  finish_delay_ms: 0,
};

const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

function freshMeeting(startedAgoMs = 60_000) {
  return {
    record: { status: 'active', started_at: new Date(Date.now() - startedAgoMs).toISOString(), ended_at: null, duration_sec: 0, content_cleared_at: null },
    tokens: new Map(),
    received_event_ids: [],
    closed_stream_ids: new Set(),
    switches: { ...SWITCHES },
    finish_bodies: [],
    clear_bodies: [],
  };
}

function finishRecord(record, durationSec) {
  if (record.status === 'finished') return;
  record.status = 'finished';
  record.ended_at = new Date().toISOString();
  if (Number.isInteger(durationSec)) record.duration_sec = Math.min(Math.max(record.duration_sec ?? 0, durationSec), MAX_DURATION_SEC);
}

// Equal clear revisions: both null, or texts of the same instant.
export function sameRevision(a, b) {
  if ((a ?? null) === null || (b ?? null) === null) return (a ?? null) === (b ?? null);
  if (a === b) return true;
  const [left, right] = [Date.parse(a), Date.parse(b)];
  return !Number.isNaN(left) && left === right;
}

function parseBody(bodyText) {
  try {
    return bodyText === '' ? undefined : JSON.parse(bodyText);
  } catch {
    return null;
  }
}

export function createRecoveryRoutes() {
  let meetings = new Map();
  // The scripted answer of the next creates: { meeting_id, remaining } or null.
  let conflict = null;

  function reset() {
    meetings = new Map();
    conflict = null;
  }

  function scriptConflict(body) {
    if (!isPlainObject(body)) throw new Error('body must be a JSON object');
    const { meeting_id: meetingId, times = 1 } = body;
    if (typeof meetingId !== 'string') throw new Error('meeting_id must be a string');
    if (!Number.isInteger(times) || times < 1) throw new Error('times must be a positive integer');
    conflict = { meetingId, remaining: times };
    return { ok: true };
  }

  function create(bodyText) {
    const body = parseBody(bodyText);
    if (body !== undefined && !isPlainObject(body)) return [400, { error: 'invalid meeting body' }];
    if (conflict && conflict.remaining > 0) {
      conflict.remaining -= 1;
      return [409, { detail: { code: 'meeting_already_active', meeting_id: conflict.meetingId } }];
    }
    const id = randomUUID();
    const meeting = freshMeeting(0);
    if (typeof body?.output_locale === 'string') meeting.record.output_locale = body.output_locale;
    meetings.set(id, meeting);
    return [201, { id, ...meeting.record }];
  }

  // Registers or changes a meeting: record members, switches, the streams
  // it reports closed and tokens it already holds.
  function configure(id, body) {
    if (!isPlainObject(body)) throw new Error('body must be a JSON object');
    const meeting = meetings.get(id) ?? freshMeeting();
    for (const key of Object.keys(body)) {
      if (RECORD_KEYS.includes(key) || LIST_KEYS.includes(key)) meeting.record[key] = body[key];
      else if (key in SWITCHES) meeting.switches[key] = body[key];
      else if (key === 'closed_stream_ids') meeting.closed_stream_ids = new Set(body[key]);
      else if (key === 'tokens') for (const token of body[key]) meeting.tokens.set(token.event_id, token);
      else throw new Error(`unknown key ${key}`);
    }
    meetings.set(id, meeting);
    return describe(id);
  }

  // A relay stream of the meeting completed: it is listed as closed.
  function closeStream(id, streamId) {
    const meeting = meetings.get(id) ?? freshMeeting();
    meeting.closed_stream_ids.add(streamId);
    meetings.set(id, meeting);
  }

  // Final words the relay transcribed for a meeting this backend holds,
  // saved as the transcript's tokens (the first of an event id stays).
  function saveTokens(id, tokens) {
    const meeting = meetings.get(id);
    if (!meeting) return;
    for (const token of tokens) if (!meeting.tokens.has(token.event_id)) meeting.tokens.set(token.event_id, token);
  }

  function describe(id) {
    const meeting = meetings.get(id);
    if (!meeting) return null;
    return {
      record: meeting.record,
      tokens: [...meeting.tokens.values()],
      received_event_ids: meeting.received_event_ids,
      closed_stream_ids: [...meeting.closed_stream_ids],
      finish_bodies: meeting.finish_bodies,
      clear_bodies: meeting.clear_bodies,
      switches: meeting.switches,
    };
  }

  function recoveryState(meeting) {
    const state = { ...meeting.record };
    if (meeting.switches.omit_content_cleared_at) delete state.content_cleared_at;
    return state;
  }

  function upload(meeting, bodyText) {
    const body = parseBody(bodyText);
    if (!isPlainObject(body) || !Array.isArray(body.tokens) || typeof body.finish !== 'boolean') return [400, { error: 'invalid recovery upload' }];
    if (!sameRevision(body.expected_content_cleared_at, meeting.record.content_cleared_at)) {
      return [409, { code: 'content_cleared', content_cleared_at: meeting.record.content_cleared_at }];
    }
    const accepted = [];
    for (const token of body.tokens) {
      meeting.received_event_ids.push(token.event_id);
      if (!meeting.tokens.has(token.event_id)) meeting.tokens.set(token.event_id, token);
      accepted.push(token.event_id);
    }
    accepted.splice(0, Math.min(meeting.switches.drop_accepted_event_ids, accepted.length));
    let finished = meeting.record.status === 'finished';
    if (body.finish && !meeting.switches.finished_false) {
      finishRecord(meeting.record, body.duration_sec);
      finished = true;
    } else if (body.finish) {
      finished = false;
    }
    const answer = { finished, content_cleared_at: meeting.record.content_cleared_at };
    if (!meeting.switches.omit_accepted_event_ids) answer.accepted_event_ids = accepted;
    if (!meeting.switches.omit_closed_stream_ids) answer.closed_stream_ids = [...meeting.closed_stream_ids];
    const held = body.tokens.length > 0 ? meeting.switches.hold_token_uploads_ms : 0;
    return [200, answer, {}, body.finish ? Math.max(held, meeting.switches.finish_delay_ms) : held];
  }

  // --- the clear of a running meeting ------------------------------------
  // POST /api/meetings/{id}/clear {duration_sec}: the meeting's saved
  // tokens go, content_cleared_at marks the clear, and the answer is the
  // duration the backend counts now with that mark. Other statuses and
  // bodies come from /__control/script rules.
  function clear(meeting, bodyText) {
    const body = parseBody(bodyText);
    meeting.clear_bodies.push(bodyText);
    if (!isPlainObject(body) || !Number.isInteger(body.duration_sec) || body.duration_sec < 0) return [400, { error: 'invalid clear body' }];
    if (meeting.record.status !== 'active') return [409, { detail: { code: 'meeting_not_active' } }];
    meeting.tokens = new Map();
    meeting.record.content_cleared_at = new Date().toISOString();
    meeting.record.duration_sec = body.duration_sec;
    return [200, { duration_sec: body.duration_sec, content_cleared_at: meeting.record.content_cleared_at }];
  }
  // --- end of the clear -----------------------------------------------------

  // [status, body, headers, delay_ms] or null when the route is not one of these.
  function handle(method, path, bodyText) {
    if (path === MEETINGS && method === 'POST') return create(bodyText);
    const recovery = RECOVERY.exec(path);
    if (recovery) {
      const meeting = meetings.get(recovery[1]);
      if (!meeting || meeting.switches.deleted || meeting.switches.no_recovery_route) return [404, { detail: 'Not Found' }];
      if (method === 'GET') return [200, recoveryState(meeting)];
      if (method === 'POST') return upload(meeting, bodyText);
      return [405, { error: 'method not allowed' }];
    }
    const finish = FINISH.exec(path);
    const plain = MEETING.exec(path);
    const cleared = CLEAR.exec(path);
    const meeting = meetings.get((finish ?? plain ?? cleared ?? [])[1]);
    if (!meeting) return null;
    if (meeting.switches.deleted) return [404, { detail: 'Not Found' }];
    if (cleared && method === 'POST') return clear(meeting, bodyText);
    if (plain && method === 'GET') return [200, { id: plain[1], ...meeting.record }];
    if (plain && method === 'DELETE') {
      meetings.delete(plain[1]);
      return [204, null];
    }
    if (finish && method === 'PATCH') {
      const body = parseBody(bodyText);
      meeting.finish_bodies.push(bodyText);
      finishRecord(meeting.record, isPlainObject(body) ? body.duration_sec : undefined);
      return [200, { id: finish[1], ...meeting.record }];
    }
    return null;
  }

  // Every meeting the backend still holds, as the meetings API shows it.
  function list() {
    return [...meetings.entries()].filter(([, meeting]) => !meeting.switches.deleted).map(([id, meeting]) => ({ id, ...meeting.record }));
  }

  return { handle, reset, configure, describe, scriptConflict, closeStream, saveTokens, list };
}
