// The fake backend's routes the meeting detail writes through, over the
// meetings the recovery routes hold:
//   PATCH /api/meetings/{id}                       {title} or {summary}: the record changed
//   POST  /api/meetings/{id}/regenerate-summary    a new summary while regenerations are left today
//   POST  /api/meetings/{id}/resume                a finished meeting made active again
// A meeting starts the day with `summary_remaining_today` regenerations (3
// unless registered otherwise); a first summary (`initial` true) costs none.
// With none left the answer is 429. The summary made holds the instruction
// and the level of detail, so a test sees what reached the backend.
const UUID = '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}';
const MEETING = new RegExp(`^/api/meetings/(${UUID})$`);
const REGENERATE = new RegExp(`^/api/meetings/(${UUID})/regenerate-summary$`);
const RESUME = new RegExp(`^/api/meetings/(${UUID})/resume$`);

export const DAILY_REGENERATIONS = 3;
const DETAIL_LEVELS = ['standard', 'concise', 'detailed'];

const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

function parseBody(bodyText) {
  try {
    return bodyText === '' ? undefined : JSON.parse(bodyText);
  } catch {
    return null;
  }
}

export function madeSummary(body) {
  return {
    overview: `Summary (${body.detail_level}).`,
    highlights: [body.instruction === '' ? 'No instruction.' : `Instruction: ${body.instruction}`],
    discussed: ['The plan'],
    decisions: [],
    open_questions: [],
    tasks: [{ text: 'Send the notes', done: false, assignee: 'Anna' }],
  };
}

export function createMeetingDetailRoutes(recoveryRoutes) {
  function patch(id, record, body) {
    if (!isPlainObject(body)) return [422, { detail: 'body must be a JSON object' }];
    const keys = Object.keys(body);
    if (keys.length !== 1 || !['title', 'summary'].includes(keys[0])) return [422, { detail: 'one of title or summary' }];
    if (keys[0] === 'title') {
      if (typeof body.title !== 'string') return [422, { detail: 'title must be a text' }];
      record.title = body.title;
    } else {
      if (!isPlainObject(body.summary)) return [422, { detail: 'summary must be an object' }];
      record.summary = JSON.stringify(body.summary);
    }
    return [200, { id, ...record }];
  }

  function regenerate(record, body) {
    const valid =
      isPlainObject(body) &&
      typeof body.initial === 'boolean' &&
      typeof body.instruction === 'string' &&
      (body.profile_id === null || typeof body.profile_id === 'string') &&
      DETAIL_LEVELS.includes(body.detail_level);
    if (!valid) return [422, { detail: 'invalid regenerate body' }];
    const left = Number.isInteger(record.summary_remaining_today) ? record.summary_remaining_today : DAILY_REGENERATIONS;
    if (!body.initial && left <= 0) return [429, { detail: { code: 'summary_regenerate_limit' } }];
    const summary = madeSummary(body);
    record.summary = JSON.stringify(summary);
    record.summary_status = null;
    record.summary_remaining_today = body.initial ? left : left - 1;
    return [200, { summary, remaining_today: record.summary_remaining_today }];
  }

  function resume(id, record) {
    const transitioned = record.status === 'finished';
    if (transitioned) {
      record.status = 'active';
      record.ended_at = null;
    }
    return [200, { meeting: { id, ...record }, transitioned }];
  }

  // [status, body] or null when the route is not one of these.
  function handle(method, path, bodyText) {
    const plain = MEETING.exec(path);
    const regenerating = REGENERATE.exec(path);
    const resuming = RESUME.exec(path);
    const id = (plain ?? regenerating ?? resuming ?? [])[1];
    if (id === undefined) return null;
    const meeting = recoveryRoutes.describe(id);
    if (meeting === null) return null;
    if (meeting.switches.deleted) return [404, { detail: 'Not Found' }];
    const body = parseBody(bodyText);
    if (plain && method === 'PATCH') return patch(id, meeting.record, body);
    if (regenerating && method === 'POST') return regenerate(meeting.record, body);
    if (resuming && method === 'POST') return resume(id, meeting.record);
    return plain ? null : [405, { error: 'method not allowed' }];
  }

  return { handle };
}
