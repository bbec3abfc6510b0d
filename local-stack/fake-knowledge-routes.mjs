// The profiles and knowledge-base routes of the fake backend, answered
// without a script so the local stack has profiles with documents: the
// profile list with one automatic base profile, creation, changes,
// deletion and the active profile, and per profile the documents uploaded
// as text or as a file, their texts, deletion and the storage figures.
// State lives until /__control/reset.

export const BASE_PROFILE_ID = 'base';
export const KB_MAX_BYTES = 200 * 1024 * 1024;
const PROFILE = /^\/api\/profiles\/([^/]+)$/;
const SET_ACTIVE = /^\/api\/profiles\/([^/]+)\/set-active$/;
const DOC = /^\/api\/kb\/docs\/([^/]+)$/;
const DOC_TEXT = /^\/api\/kb\/docs\/([^/]+)\/text$/;
const PATCH_FIELDS = ['name', 'prompt', 'notes_template'];

const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isNotesTemplate(value) {
  return value === null || (Array.isArray(value) && value.every((s) => isPlainObject(s) && typeof s.title === 'string' && typeof s.hint === 'string'));
}

// The fields of a profile body that are present, or a problem text.
function profileFields(body, required) {
  if (!isPlainObject(body)) return { problem: 'body must be a JSON object' };
  const fields = {};
  for (const key of PATCH_FIELDS) {
    if (!(key in body)) continue;
    const value = body[key];
    const fits = key === 'notes_template' ? isNotesTemplate(value) : typeof value === 'string';
    if (!fits) return { problem: `${key} has the wrong type` };
    fields[key] = value;
  }
  if (required && (typeof fields.name !== 'string' || fields.name.trim() === '')) return { problem: 'name is required' };
  return { fields };
}

export function createKnowledgeRoutes() {
  let profiles;
  let docs; // profile id -> [{doc_id, doc_name, chunks, bytes, text}]
  let nextId;

  function reset() {
    profiles = [
      { id: BASE_PROFILE_ID, name: 'Базовый', prompt: '', notes_template: null, is_auto: true, is_default: true, is_active: true, sort_order: 0 },
    ];
    docs = new Map();
    nextId = 1;
  }
  reset();

  const findProfile = (id) => profiles.find((p) => p.id === id);
  const listOf = (profileId) => docs.get(profileId) ?? [];
  const publicDoc = ({ doc_id, doc_name, chunks, bytes }) => ({ doc_id, doc_name, chunks, bytes });

  function addDoc(profileId, name, text, bytes) {
    const doc = { doc_id: `doc-${nextId++}`, doc_name: name, chunks: Math.max(1, Math.ceil(text.length / 1000)), bytes, text };
    docs.set(profileId, [...listOf(profileId), doc]);
    return publicDoc(doc);
  }

  function profilesRoute(method, path, bodyText) {
    if (path === '/api/profiles') {
      if (method === 'GET') return [200, profiles];
      if (method !== 'POST') return [405, { detail: 'method not allowed' }];
      const { fields, problem } = profileFields(parseJson(bodyText), true);
      if (problem) return [422, { detail: problem }];
      const profile = { id: `p-${nextId++}`, name: fields.name, prompt: fields.prompt ?? '', notes_template: fields.notes_template ?? null,
        is_auto: false, is_default: false, is_active: false, sort_order: profiles.length };
      profiles.push(profile);
      return [200, profile];
    }
    const activate = SET_ACTIVE.exec(path);
    if (activate) {
      if (method !== 'POST') return [405, { detail: 'method not allowed' }];
      const profile = findProfile(activate[1]);
      if (!profile) return [404, { detail: 'profile not found' }];
      for (const p of profiles) p.is_active = p === profile;
      return [200, profile];
    }
    const one = PROFILE.exec(path);
    if (!one) return null;
    const profile = findProfile(one[1]);
    if (!profile) return [404, { detail: 'profile not found' }];
    if (method === 'GET') return [200, profile];
    if (method === 'PATCH') {
      if (profile.is_auto) return [403, { detail: 'the base profile cannot be changed' }];
      const { fields, problem } = profileFields(parseJson(bodyText), false);
      if (problem) return [422, { detail: problem }];
      Object.assign(profile, fields);
      return [200, profile];
    }
    if (method === 'DELETE') {
      if (profile.is_auto) return [403, { detail: 'the base profile cannot be deleted' }];
      profiles = profiles.filter((p) => p !== profile);
      docs.delete(profile.id);
      if (profile.is_active && profiles.length > 0) profiles[0].is_active = true;
      return [204, null];
    }
    return [405, { detail: 'method not allowed' }];
  }

  // The profile a knowledge-base request names, or an answer refusing it.
  function knownProfile(profileId) {
    if (typeof profileId !== 'string' || profileId === '') return { refusal: [422, { detail: 'profile_id is required' }] };
    if (!findProfile(profileId)) return { refusal: [404, { detail: 'profile not found' }] };
    return { profileId };
  }

  function kbRoute(method, path, bodyText, parts, query) {
    if (path === '/api/kb/upload-text') {
      if (method !== 'POST') return [405, { detail: 'method not allowed' }];
      const body = parseJson(bodyText);
      if (!isPlainObject(body) || typeof body.doc_name !== 'string' || typeof body.text !== 'string' || !Number.isSafeInteger(body.original_bytes)) {
        return [422, { detail: 'doc_name, text and original_bytes are required' }];
      }
      const { profileId, refusal } = knownProfile(body.profile_id);
      if (refusal) return refusal;
      return [200, addDoc(profileId, body.doc_name, body.text, body.original_bytes)];
    }
    if (path === '/api/kb/upload') {
      if (method !== 'POST') return [405, { detail: 'method not allowed' }];
      const file = parts?.find((p) => p.name === 'file');
      const field = parts?.find((p) => p.name === 'profile_id');
      if (!file || !field) return [422, { detail: 'file and profile_id are required' }];
      const { profileId, refusal } = knownProfile(field.text);
      if (refusal) return refusal;
      return [200, addDoc(profileId, file.filename ?? 'file', file.text ?? '', file.size)];
    }
    if (!path.startsWith('/api/kb/')) return null;
    const { profileId, refusal } = knownProfile(query?.profile_id);
    if (path === '/api/kb/docs' || path === '/api/kb/usage') {
      if (method !== 'GET') return [405, { detail: 'method not allowed' }];
      if (refusal) return refusal;
      if (path === '/api/kb/usage') return [200, { used_bytes: listOf(profileId).reduce((sum, d) => sum + d.bytes, 0), max_bytes: KB_MAX_BYTES }];
      return [200, { docs: listOf(profileId).map(publicDoc) }];
    }
    const textOf = DOC_TEXT.exec(path);
    const one = textOf ?? DOC.exec(path);
    if (!one) return null;
    if (refusal) return refusal;
    const doc = listOf(profileId).find((d) => d.doc_id === one[1]);
    if (!doc) return [404, { detail: 'document not found' }];
    if (textOf) return method === 'GET' ? [200, { doc_name: doc.doc_name, text: doc.text }] : [405, { detail: 'method not allowed' }];
    if (method !== 'DELETE') return [405, { detail: 'method not allowed' }];
    docs.set(profileId, listOf(profileId).filter((d) => d !== doc));
    return [204, null];
  }

  // [status, body] or null when the route is not one of these.
  function handle(method, path, bodyText, parts, query) {
    return profilesRoute(method, path, bodyText) ?? kbRoute(method, path, bodyText, parts, query);
  }

  return { handle, reset };
}
