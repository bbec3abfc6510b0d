// A stand-in for the identity realm's token and userinfo endpoints, served
// by the fake backend under /realms/<name>/protocol/openid-connect/. Tests
// mint a session through /__control/realm/session and then exercise the
// program's refresh and userinfo calls against it.
//
// Refresh tokens rotate: each refresh issues a new one and the old one stops
// working, as a realm that rotates them does. ID tokens carry iss, aud, azp,
// sub, iat and exp; they are not signed (alg "none"): the program reads only
// their claims.

import { randomBytes } from 'node:crypto';

export const CLIENT_ID = 'briva-assistant-desktop';
const REALM_ROUTE = /^\/realms\/([^/]+)\/protocol\/openid-connect\/(token|userinfo)$/;

const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const newToken = (kind) => `${kind}-${randomBytes(18).toString('base64url')}`;
const base64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');

export function realmIssuer(host, realm) {
  return `http://${host}/realms/${realm}`;
}

// Checks a /__control/realm/session request and fills its defaults; throws
// on a bad one.
export function normaliseSessionRequest(request) {
  if (!isPlainObject(request)) throw new Error('session request must be a JSON object');
  const { sub, claims = {}, expires_in = 300, realm = 'brivaneth', id_token = true, rotate = true } = request;
  const unknown = Object.keys(request).filter(
    (key) => !['sub', 'claims', 'expires_in', 'realm', 'id_token', 'rotate'].includes(key),
  );
  if (unknown.length > 0) throw new Error(`unexpected keys: ${unknown.join(', ')}`);
  if (typeof sub !== 'string' || sub === '') throw new Error('sub must be a non-empty string');
  if (!isPlainObject(claims)) throw new Error('claims must be an object');
  if (!Number.isInteger(expires_in) || expires_in < 0) throw new Error('expires_in must be a non-negative integer');
  if (typeof realm !== 'string' || !/^[A-Za-z0-9_-]+$/.test(realm)) throw new Error('realm must be a plain name');
  if (typeof id_token !== 'boolean' || typeof rotate !== 'boolean') throw new Error('id_token and rotate must be booleans');
  return { sub, claims, expiresIn: expires_in, realm, withIdToken: id_token, rotate };
}

export function createRealm() {
  // refresh token -> session; access token -> { session, expiresAtMs }
  let sessions = new Map();
  let accessTokens = new Map();

  function issue(session, host) {
    const now = Math.floor(Date.now() / 1000);
    const access = newToken('at');
    accessTokens.set(access, { session, expiresAtMs: Date.now() + session.expiresIn * 1000 });
    if (session.rotate || session.refreshToken === undefined) {
      if (session.refreshToken !== undefined) sessions.delete(session.refreshToken);
      session.refreshToken = newToken('rt');
      sessions.set(session.refreshToken, session);
    }
    const answer = {
      access_token: access,
      expires_in: session.expiresIn,
      refresh_expires_in: 1800,
      refresh_token: session.refreshToken,
      token_type: 'Bearer',
      scope: 'openid',
    };
    if (session.withIdToken) {
      const payload = {
        ...session.claims,
        iss: realmIssuer(host, session.realm),
        aud: CLIENT_ID,
        azp: CLIENT_ID,
        sub: session.sub,
        iat: now,
        exp: now + session.expiresIn,
      };
      answer.id_token = `${base64url({ alg: 'none', typ: 'JWT' })}.${base64url(payload)}.unsigned`;
    }
    return answer;
  }

  function tokenEndpoint(method, bodyText, host) {
    if (method !== 'POST') return [405, { error: 'method not allowed' }];
    const form = new URLSearchParams(bodyText);
    if (form.get('client_id') !== CLIENT_ID) return [401, { error: 'invalid_client' }];
    if (form.get('grant_type') !== 'refresh_token') return [400, { error: 'unsupported_grant_type' }];
    const session = sessions.get(form.get('refresh_token') ?? '');
    if (session === undefined) return [400, { error: 'invalid_grant', error_description: 'Token is not active' }];
    return [200, issue(session, host)];
  }

  function userinfoEndpoint(headers) {
    const match = /^Bearer (.+)$/.exec(headers.authorization ?? '');
    const entry = match === null ? undefined : accessTokens.get(match[1]);
    if (entry === undefined || entry.expiresAtMs <= Date.now() || !sessions.has(entry.session.refreshToken)) {
      return [401, { error: 'invalid_token' }, { 'WWW-Authenticate': 'Bearer error="invalid_token"' }];
    }
    return [200, { ...entry.session.claims, sub: entry.session.sub }];
  }

  return {
    // [status, body, headers] for a realm route, or null for any other path.
    handle(method, path, headers, bodyText) {
      const match = REALM_ROUTE.exec(path);
      if (match === null) return null;
      const host = headers.host ?? '127.0.0.1';
      return match[2] === 'token' ? tokenEndpoint(method, bodyText, host) : userinfoEndpoint(headers);
    },

    // Mints a session as a sign-in would: the first token answer.
    startSession(request, host) {
      const options = normaliseSessionRequest(request);
      const session = { ...options, refreshToken: undefined };
      return { ...issue(session, host), issuer: realmIssuer(host, options.realm) };
    },

    // Revokes every session of `sub`, or every session at all.
    revoke(sub) {
      for (const [token, session] of sessions) {
        if (sub === undefined || session.sub === sub) sessions.delete(token);
      }
    },

    reset() {
      sessions = new Map();
      accessTokens = new Map();
    },
  };
}
