// Questions over a meeting and the meeting e-mail in the fake backend:
//   POST /api/meetings/{id}/ask/full-context               an answer with its turn id and receipt
//   POST /api/meetings/{id}/ask-with-attachments/full-context   the same, naming the files
//   GET  /api/meetings/{id}/ask/requests/{requestId}      "completed" for every ask POST the
//        backend received with that client_request_id (also one a script answered with an
//        error or cut off), 404 for others
//   POST /api/meetings/{id}/email                          "sent", or "partial" naming the
//        recipients listed through /__control/email/fail
// Control routes: POST ask/status-failures {"count", "status"} fails the next status polls;
// POST email/fail {"recipients": [...]}; GET email/keys lists the idempotency keys sent, in order.
import { createHash } from 'node:crypto';

const UUID = '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}';
const ASK_POST = new RegExp(`^/api/meetings/(${UUID})/(ask|ask-with-attachments)/full-context$`);
const ASK_STATUS = new RegExp(`^/api/meetings/(${UUID})/ask/requests/([^/]+)$`);
const EMAIL = new RegExp(`^/api/meetings/(${UUID})/email$`);

export const ASK_ANSWER = 'full answer';
export const ASK_WITH_FILES_ANSWER = 'answer with files';

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const receipt = (seed) => ({ version: 'full-v1', mode: 'full_pass', snapshot_sha256: sha256(seed), complete: true });

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// The request id and question of an ask POST, from its JSON body or its form fields.
function askFields(record) {
  if (Array.isArray(record.parts)) {
    const field = (name) => record.parts.find((part) => part.name === name && part.filename === null)?.text ?? null;
    return { requestId: field('client_request_id'), question: field('question') };
  }
  const body = parseJson(record.body ?? '');
  return { requestId: typeof body?.client_request_id === 'string' ? body.client_request_id : null, question: body?.question ?? null };
}

export function createAskEmailRoutes(recorded) {
  let turnIds;
  let nextTurn;
  let statusFailures;
  let failingRecipients;
  let emailKeys;

  function reset() {
    turnIds = new Map();
    nextTurn = 1000;
    statusFailures = { count: 0, status: 500 };
    failingRecipients = new Set();
    emailKeys = [];
  }
  reset();

  const turnIdOf = (requestId) => {
    if (!turnIds.has(requestId)) turnIds.set(requestId, nextTurn++);
    return turnIds.get(requestId);
  };

  function answerFor(record, meetingId, withFiles) {
    const { requestId, question } = askFields(record);
    const answer = {
      id: turnIdOf(requestId ?? record.body_sha256),
      meeting_id: meetingId,
      question,
      answer: withFiles ? ASK_WITH_FILES_ANSWER : ASK_ANSWER,
      asked_at: new Date(record.ts_ms).toISOString(),
      sources: [],
      attachments: [],
      context: receipt(record.body ?? ''),
    };
    if (withFiles) {
      const files = (record.parts ?? []).filter((part) => part.name === 'files');
      answer.files = files.map((part) => part.filename);
      answer.attachments = files.map((part, index) => ({
        id: `00000000-0000-4000-8000-${String(answer.id * 10 + index).padStart(12, '0')}`,
        file_name: part.filename,
        media_type: part.content_type ?? 'application/octet-stream',
        size_bytes: part.size,
      }));
    }
    return answer;
  }

  // [status, body] or null when the route is not one of these.
  function handle(method, path, record) {
    const ask = ASK_POST.exec(path);
    if (ask && method === 'POST') return [200, answerFor(record, ask[1], ask[2] === 'ask-with-attachments')];
    const status = ASK_STATUS.exec(path);
    if (status && method === 'GET') {
      if (statusFailures.count > 0) {
        statusFailures.count -= 1;
        return [statusFailures.status, { detail: 'status poll failed' }];
      }
      const [, meetingId, requestId] = status;
      const asked = recorded().find((r) => {
        const post = ASK_POST.exec(r.path);
        return r.method === 'POST' && post !== null && post[1] === meetingId && askFields(r).requestId === requestId;
      });
      if (asked === undefined) return [404, { detail: 'unknown request' }];
      const result = answerFor(asked, meetingId, ASK_POST.exec(asked.path)[2] === 'ask-with-attachments');
      return [200, { status: 'completed', result, context: result.context }];
    }
    if (EMAIL.test(path) && method === 'POST') {
      const body = parseJson(record.body ?? '');
      if (!Array.isArray(body?.recipients) || typeof body.idempotency_key !== 'string') {
        return [422, { detail: 'recipients and idempotency_key are required' }];
      }
      emailKeys.push(body.idempotency_key);
      const failed = body.recipients.filter((address) => failingRecipients.has(String(address).toLowerCase()));
      return [200, failed.length > 0 ? { status: 'partial', failed_recipients: failed } : { status: 'sent' }];
    }
    return null;
  }

  function control(method, route, bodyText) {
    if (route === 'email/keys' && method === 'GET') return [200, emailKeys];
    if (route !== 'ask/status-failures' && route !== 'email/fail') return null;
    if (method !== 'POST') return [405, { error: 'method not allowed' }];
    const body = parseJson(bodyText);
    if (route === 'email/fail') {
      if (!Array.isArray(body?.recipients) || body.recipients.some((a) => typeof a !== 'string')) {
        return [400, { error: 'recipients must be a list of texts' }];
      }
      failingRecipients = new Set(body.recipients.map((a) => a.toLowerCase()));
      return [200, { recipients: [...failingRecipients] }];
    }
    const { count, status = 500 } = body ?? {};
    if (!Number.isInteger(count) || count < 0 || !Number.isInteger(status) || status < 400 || status > 599) {
      return [400, { error: 'count must be a non-negative integer and status 400..599' }];
    }
    statusFailures = { count, status };
    return [200, statusFailures];
  }

  return { handle, control, reset };
}
