// The fake backend's meeting lists, over the meetings the recovery routes
// hold (registered through /__control/meetings/{id}, or many at once through
// POST /__control/meeting-list {"meetings": [{"id", ...record}]}):
//   GET /api/meetings?limit&offset[&include_unfinished=true]  newest first
//   GET /api/meetings/search?q=                              titles holding q
// Without include_unfinished only finished meetings are listed.
const MAX_LIMIT = 100;

const startOf = (meeting) => {
  const time = Date.parse(meeting.started_at ?? '');
  return Number.isNaN(time) ? 0 : time;
};

export function createMeetingListRoutes(recoveryRoutes) {
  const newestFirst = () => recoveryRoutes.list().sort((a, b) => startOf(b) - startOf(a) || (a.id < b.id ? -1 : 1));

  // [status, body] or null when the route is not one of these.
  function handle(method, path, query) {
    if (path === '/api/meetings/search' && method === 'GET') {
      const q = (query.get('q') ?? '').trim().toLowerCase();
      return [200, q === '' ? [] : newestFirst().filter((m) => String(m.title ?? '').toLowerCase().includes(q))];
    }
    if (path !== '/api/meetings' || method !== 'GET') return null;
    const limit = Number(query.get('limit') ?? '50');
    const offset = Number(query.get('offset') ?? '0');
    if (!Number.isInteger(limit) || limit < 1 || limit > MAX_LIMIT || !Number.isInteger(offset) || offset < 0) {
      return [422, { detail: 'invalid limit or offset' }];
    }
    const unfinished = query.get('include_unfinished') === 'true';
    const shown = newestFirst().filter((m) => unfinished || m.status === 'finished');
    return [200, shown.slice(offset, offset + limit)];
  }

  // POST meeting-list: registers every meeting of the body.
  function control(method, route, bodyText) {
    if (route !== 'meeting-list' || method !== 'POST') return null;
    try {
      const body = JSON.parse(bodyText);
      if (!Array.isArray(body?.meetings)) throw new Error('meetings must be a list');
      for (const { id, ...record } of body.meetings) recoveryRoutes.configure(id, record);
      return [200, { meetings: recoveryRoutes.list().length }];
    } catch (error) {
      return [400, { error: error.message }];
    }
  }

  return { handle, control };
}
