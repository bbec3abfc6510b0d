// Built-in answers of the fake backend for the routes the proxy commands
// call: the meetings API (questions with their context receipts and
// attachments), the coach contract, the account deletion saga and the
// account portal (profile, avatar, catalogues). Tests script other answers
// through /__control/script; these only give every route a sensible default.
import { createHash } from 'node:crypto';

const UUID = '[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}';
const ASK = new RegExp(`^/api/meetings/(${UUID})/ask(/full-context)?$`);
const ASK_WITH_ATTACHMENTS = new RegExp(`^/api/meetings/(${UUID})/ask-with-attachments(/full-context)?$`);
const ATTACHMENT = new RegExp(`^/api/meetings/(${UUID})/attachments/(${UUID})/(text|content)$`);
// Profiles and the knowledge base have routes of their own (fake-knowledge-routes.mjs).
const ECHO_FAMILIES = ['/api/meetings', '/api/v1/legal', '/api/account/sessions', '/api/mcp'];
const CATALOG = /^\/api\/v1\/localization\/catalog\/([^/]+)$/;

// Bodies of questions with attachments may reach 50 MiB of files.
export const ATTACHMENT_BODY_LIMIT = 64 * 1024 * 1024;
export const ATTACHMENT_CONTENT = 'attachment bytes \u00e9';

export function bodyLimitFor(path, fallback) {
  return ASK_WITH_ATTACHMENTS.test(path) ? ATTACHMENT_BODY_LIMIT : fallback;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

function headerParameter(value, name) {
  const match = new RegExp(`(?:^|;)\\s*${name}="((?:[^"\\\\]|\\\\.)*)"`, 'i').exec(value) ?? new RegExp(`(?:^|;)\\s*${name}=([^;]*)`, 'i').exec(value);
  return match ? match[1].trim() : null;
}

// The parts of a multipart/form-data body in order: their headers as sent
// (the raw Content-Disposition included), field and file names, type, size
// and digest, and the text of small parts.
export function parseMultipart(contentType, body) {
  const boundary = headerParameter(contentType ?? '', 'boundary');
  if (!boundary || !/^multipart\/form-data/i.test(contentType)) return null;
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  while (at !== -1) {
    let start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    start += 2; // CRLF after the delimiter
    const next = body.indexOf(delimiter, start);
    if (next === -1) break;
    const chunk = body.subarray(start, next - 2); // CRLF before the next delimiter
    const split = chunk.indexOf('\r\n\r\n');
    const head = chunk.subarray(0, split).toString('utf8');
    const data = chunk.subarray(split + 4);
    const headers = {};
    for (const line of head.split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const disposition = headers['content-disposition'] ?? '';
    parts.push({
      name: headerParameter(disposition, 'name'),
      filename: headerParameter(disposition, 'filename'),
      content_type: headers['content-type'] ?? null,
      disposition,
      size: data.length,
      sha256: sha256(data),
      text: data.length <= 4096 ? data.toString('utf8') : null,
    });
    at = next;
  }
  return parts;
}

const receipt = (seed) => ({ version: 'full-v1', mode: 'full_pass', snapshot_sha256: sha256(seed), complete: true });

export function createProxyRoutes() {
  let deletion = null;
  let profile = null;
  const freshProfile = () => ({ id: 'user-1', email: 'user@example.test', name: 'Test User', avatar_url: null });

  function reset() {
    deletion = null;
    profile = freshProfile();
  }
  reset();

  function deletionRoute(method, path) {
    if (path === '/api/account/deletion/preflight' && method === 'GET') return [200, { can_start: true, preflight_token: 'preflight-1' }];
    if (path === '/api/account/deletion/status' && method === 'GET') {
      return deletion ? [200, deletion] : [404, { code: 'DELETION_SAGA_NOT_FOUND' }];
    }
    if (path === '/api/account/deletion/start' && method === 'POST') {
      deletion ??= { state: 'requested', outcome: 'running', retryable: false, last_error_code: null };
      return [200, deletion];
    }
    if (path === '/api/account/deletion/resume' && method === 'POST') {
      return deletion ? [200, deletion] : [404, { code: 'DELETION_SAGA_NOT_FOUND' }];
    }
    return null;
  }

  function portalRoute(method, path, bodyText, parts) {
    if (path === '/api/v1/users/me') {
      if (method === 'GET') return [200, profile];
      if (method === 'PUT') {
        try {
          Object.assign(profile, JSON.parse(bodyText || '{}'));
        } catch {
          return [400, { error: 'body is not JSON' }];
        }
        return [200, profile];
      }
    }
    if (path === '/api/v1/users/me/avatar') {
      if (method === 'POST') {
        const file = (parts ?? []).find((part) => part.name === 'file');
        if (!file) return [400, { error: 'file part missing' }];
        profile.avatar_url = `http://127.0.0.1/avatars/${file.sha256}`;
        return [200, profile];
      }
      if (method === 'DELETE') {
        profile.avatar_url = null;
        return [200, profile];
      }
    }
    if (path === '/api/v1/auth/send-verification' && method === 'POST') return [204, null];
    if (path === '/api/v1/users/me/analytics-consent' && method === 'GET') return [200, { revision: 1, granted: true }];
    if (path === '/api/v1/users/me/analytics-events' && method === 'POST') return [202, { accepted: true }];
    if (path === '/api/v1/orgs/me' && method === 'GET') return [200, { id: 'org-1', name: 'Test organisation' }];
    const catalog = CATALOG.exec(path);
    if (catalog && method === 'GET') return [200, { locale: catalog[1], messages: {} }];
    return null;
  }

  function meetingsRoute(method, path, bodyText, parts) {
    if (path === '/api/coach/context-contract' && method === 'GET') return [200, { versions: ['full-v1'] }];
    const ask = ASK.exec(path);
    if (ask && method === 'POST') {
      return [200, ask[2] ? { answer: 'full answer', context: receipt(bodyText) } : { answer: 'answer' }];
    }
    const withFiles = ASK_WITH_ATTACHMENTS.exec(path);
    if (withFiles && method === 'POST') {
      const files = (parts ?? []).filter((part) => part.name === 'files').map((part) => part.filename);
      const answer = { answer: 'answer with files', files };
      if (withFiles[2]) answer.context = receipt(bodyText);
      return [200, answer];
    }
    const attachment = ATTACHMENT.exec(path);
    if (attachment && method === 'GET') {
      if (attachment[3] === 'text') return [200, { text: 'attachment text' }];
      return [200, ATTACHMENT_CONTENT, { 'content-type': 'application/octet-stream' }];
    }
    if (path === '/api/account' && method === 'DELETE') return [204, null];
    // The other families of the meetings proxy answer with what they got.
    if (ECHO_FAMILIES.some((prefix) => path === prefix || path.startsWith(`${prefix}/`))) return [200, { method, path }];
    return null;
  }

  // [status, body, headers] or null when the route is not one of these.
  function handle(method, path, bodyText, parts) {
    return deletionRoute(method, path) ?? portalRoute(method, path, bodyText, parts) ?? meetingsRoute(method, path, bodyText, parts);
  }

  return { handle, reset };
}
