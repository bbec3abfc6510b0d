// The fake backend's saved transcript and chat of a meeting, read by pages:
//   GET /api/meetings/{id}/transcript/page  limit, before or after, include_drafts
//   GET /api/meetings/{id}/turns/page       limit, after
// Only meetings the recovery routes hold are served (others fall through to
// the proxy echo). Transcript lines are built from the meeting's saved
// tokens: one line per channel, stream and segment,
// with the ids of its tokens (`source_event_ids`) and whether the stream is
// closed (`stream_complete`). A line's id is the position of its first
// token, so a line that grows keeps its id.
//
// Cursors: `older_cursor` "before:{n}" reads the lines before the n-th line
// in time order; `live_cursor` "live:{tokens}:{revision}" marks what a
// reader has seen. A page after a live cursor holds the lines with tokens
// saved since; when tokens went away or a replacement was scripted it says
// `replace_snapshot` with `replace_from_ms` and carries every line from
// that time on.
//
// Control, POST /__control/transcripts/{id} with any of:
//   turns            the chat turns of the meeting (replaced)
//   replace_from_ms  the next live page replaces the saved lines from this time
import { createHash } from 'node:crypto';

const UUID = '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}';
const TRANSCRIPT_PAGE = new RegExp(`^/api/meetings/(${UUID})/transcript/page$`);
const TURNS_PAGE = new RegExp(`^/api/meetings/(${UUID})/turns/page$`);
export const CONTROL_TRANSCRIPT = new RegExp(`^transcripts/(${UUID})$`);

const DEFAULT_LIMIT = 200;
const MAX_LIMIT = 500;
const BEFORE = /^before:(\d+)$/;
const LIVE = /^live:(\d+):(\d+)$/;
const TURNS_AFTER = /^turns:(\d+)$/;

const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

function pageLimit(text) {
  if (text === null) return DEFAULT_LIMIT;
  const limit = Number(text);
  return Number.isInteger(limit) && limit > 0 && limit <= MAX_LIMIT ? limit : null;
}

// Lines of the saved tokens, in time order, each with the highest token
// position it holds.
export function linesOfTokens(meetingId, tokens, closedStreams, startedAtMs) {
  const byRun = new Map();
  tokens.forEach((token, position) => {
    const channel = token.channel === 'K' ? 'K' : 'M';
    const stream = typeof token.stream_id === 'string' ? token.stream_id : null;
    const segment = typeof token.segment_id === 'string' ? token.segment_id : null;
    const text = typeof token.text === 'string' ? token.text : '';
    if (text === '' || text === '<fin>' || text === '<end>') return;
    const key = JSON.stringify([channel, stream, segment]);
    const line = byRun.get(key);
    if (line) {
      line.text += text;
      line.is_final &&= token.is_final === true;
      line.source_event_ids.push(token.event_id);
      line.last_position = position;
      return;
    }
    const recordingMs = Number.isFinite(token.recording_ms) ? token.recording_ms : 0;
    byRun.set(key, {
      id: position + 1,
      meeting_id: meetingId,
      channel,
      text,
      is_final: token.is_final === true,
      ts_ms: startedAtMs + recordingMs,
      recording_ms: recordingMs,
      speaker: channel === 'K' ? (token.speaker ?? null) : null,
      speaker_number: channel === 'K' ? (token.speaker_number ?? null) : null,
      stream_id: stream,
      segment_id: segment,
      source_event_ids: [token.event_id],
      stream_complete: stream !== null && closedStreams.includes(stream),
      last_position: position,
    });
  });
  const lines = [...byRun.values()];
  lines.sort((a, b) => a.ts_ms - b.ts_ms || (a.channel < b.channel ? -1 : a.channel > b.channel ? 1 : 0) || a.id - b.id);
  return lines;
}

const shown = ({ last_position: _position, ...line }) => line;

export function createTranscriptRoutes(meetings) {
  let extras = new Map();

  const extraOf = (id) => {
    if (!extras.has(id)) extras.set(id, { turns: [], replace_from_ms: null, revision: 0 });
    return extras.get(id);
  };

  function reset() {
    extras = new Map();
  }

  function configure(id, body) {
    if (!isPlainObject(body)) throw new Error('body must be a JSON object');
    const extra = extraOf(id);
    for (const [key, value] of Object.entries(body)) {
      if (key === 'turns' && Array.isArray(value)) extra.turns = value;
      else if (key === 'replace_from_ms' && (value === null || Number.isFinite(value))) {
        extra.replace_from_ms = value;
        if (value !== null) extra.revision += 1;
      } else throw new Error(`unknown or malformed key ${key}`);
    }
    return { turns: extra.turns.length, replace_from_ms: extra.replace_from_ms, revision: extra.revision };
  }

  function transcriptPage(id, meeting, query) {
    const limit = pageLimit(query.get('limit'));
    if (limit === null) return [422, { detail: 'limit must be 1..500' }];
    const before = query.get('before');
    const after = query.get('after');
    if (before !== null && after !== null) return [422, { detail: 'before and after exclude each other' }];
    const startedAtMs = Date.parse(meeting.record.started_at ?? '') || 0;
    let lines = linesOfTokens(id, meeting.tokens, meeting.closed_stream_ids, startedAtMs);
    if (query.get('include_drafts') !== 'true') lines = lines.filter((line) => line.is_final);
    const extra = extraOf(id);
    const live = `live:${meeting.tokens.length}:${extra.revision}`;
    const page = { total: lines.length, base_ts_ms: lines[0]?.ts_ms ?? null, live_cursor: live, has_more_newer: false };

    if (after !== null) {
      const cursor = LIVE.exec(after);
      if (!cursor) return [422, { detail: 'malformed cursor' }];
      const [seenTokens, seenRevision] = [Number(cursor[1]), Number(cursor[2])];
      const replace = seenTokens > meeting.tokens.length || seenRevision !== extra.revision;
      if (replace) {
        const from = seenTokens > meeting.tokens.length ? 0 : (extra.replace_from_ms ?? 0);
        const kept = lines.filter((line) => line.ts_ms >= from).slice(0, limit);
        return [200, { ...page, lines: kept.map(shown), older_cursor: null, has_more_older: false, replace_snapshot: true, replace_from_ms: from }];
      }
      const changed = lines.filter((line) => line.last_position >= seenTokens).sort((a, b) => a.last_position - b.last_position);
      const taken = changed.slice(0, limit);
      const more = changed.length > taken.length;
      const reached = more ? taken[taken.length - 1].last_position + 1 : meeting.tokens.length;
      taken.sort((a, b) => lines.indexOf(a) - lines.indexOf(b));
      return [200, { ...page, lines: taken.map(shown), live_cursor: `live:${reached}:${extra.revision}`, older_cursor: null, has_more_older: false, has_more_newer: more, replace_snapshot: false }];
    }

    let end = lines.length;
    if (before !== null) {
      const cursor = BEFORE.exec(before);
      if (!cursor) return [422, { detail: 'malformed cursor' }];
      end = Math.min(Number(cursor[1]), lines.length);
    }
    const start = Math.max(0, end - limit);
    return [200, { ...page, lines: lines.slice(start, end).map(shown), older_cursor: start > 0 ? `before:${start}` : null, has_more_older: start > 0 }];
  }

  function turnsPage(id, query) {
    const limit = pageLimit(query.get('limit'));
    if (limit === null) return [422, { detail: 'limit must be 1..500' }];
    const turns = extraOf(id).turns;
    let start = 0;
    const after = query.get('after');
    if (after !== null) {
      const cursor = TURNS_AFTER.exec(after);
      if (!cursor) return [422, { detail: 'malformed cursor' }];
      start = Number(cursor[1]);
    }
    const end = Math.min(turns.length, start + limit);
    const snapshot = createHash('sha256').update(JSON.stringify(turns)).digest('hex');
    return [200, { turns: turns.slice(start, end), snapshot, next_cursor: end < turns.length ? `turns:${end}` : null }];
  }

  // [status, body] or null when the route is not one of these.
  function handle(method, path, query) {
    const transcript = TRANSCRIPT_PAGE.exec(path);
    const turns = TURNS_PAGE.exec(path);
    const id = (transcript ?? turns ?? [])[1];
    if (id === undefined) return null;
    const meeting = meetings.describe(id);
    if (meeting === null) return null;
    if (meeting.switches.deleted) return [404, { detail: 'Not Found' }];
    if (method !== 'GET') return [405, { error: 'method not allowed' }];
    return transcript ? transcriptPage(id, meeting, query) : turnsPage(id, query);
  }

  // The control route: [status, body] or null when it is not this one.
  function control(method, route, bodyText) {
    const match = CONTROL_TRANSCRIPT.exec(route);
    if (!match || method !== 'POST') return null;
    try {
      return [200, configure(match[1], JSON.parse(bodyText))];
    } catch (error) {
      return [400, { error: error.message }];
    }
  }

  return { handle, control, reset };
}
