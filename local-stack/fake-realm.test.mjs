// The fake backend's identity-realm routes, served in-process on loopback.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { after, before, beforeEach, describe, it } from 'node:test';

import { createFakeBackend } from './fake-backend.mjs';
import { CLIENT_ID, normaliseSessionRequest } from './fake-realm.mjs';

const claimsOf = (idToken) => JSON.parse(Buffer.from(idToken.split('.')[1], 'base64url').toString('utf8'));

describe('fake realm', { timeout: 20000 }, () => {
  let server;
  let base;
  const oidc = (realm = 'brivaneth') => `${base}/realms/${realm}/protocol/openid-connect`;
  const control = (route, body) =>
    fetch(`${base}/__control/${route}`, { method: 'POST', body: body === undefined ? undefined : JSON.stringify(body) });
  const startSession = async (request) => {
    const res = await control('realm/session', request);
    assert.equal(res.status, 200, await res.clone().text());
    return res.json();
  };
  const refresh = (refreshToken, { clientId = CLIENT_ID, grantType = 'refresh_token', realm } = {}) =>
    fetch(`${oidc(realm)}/token`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ grant_type: grantType, client_id: clientId, refresh_token: refreshToken }).toString(),
    });
  const userinfo = (accessToken) => fetch(`${oidc()}/userinfo`, { headers: { Authorization: `Bearer ${accessToken}` } });

  before(async () => {
    server = createFakeBackend();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => {
    server.closeAllConnections();
    server.close();
  });
  beforeEach(async () => {
    assert.equal((await control('reset')).status, 204);
  });

  it('mints a session whose ID token names this realm and client', async () => {
    const session = await startSession({ sub: 'user-1', claims: { email: 'a@example.test' }, expires_in: 120 });
    assert.equal(session.issuer, `${base}/realms/brivaneth`);
    assert.equal(session.expires_in, 120);
    const claims = claimsOf(session.id_token);
    assert.equal(claims.iss, session.issuer);
    assert.equal(claims.aud, CLIENT_ID);
    assert.equal(claims.azp, CLIENT_ID);
    assert.equal(claims.sub, 'user-1');
    assert.equal(claims.email, 'a@example.test');
    assert.equal(claims.exp - claims.iat, 120);
  });

  it('refreshes with a rotating refresh token', async () => {
    const session = await startSession({ sub: 'user-1' });
    const first = await refresh(session.refresh_token);
    assert.equal(first.status, 200);
    const tokens = await first.json();
    assert.notEqual(tokens.access_token, session.access_token);
    assert.notEqual(tokens.refresh_token, session.refresh_token);
    assert.equal(claimsOf(tokens.id_token).sub, 'user-1');

    const reused = await refresh(session.refresh_token);
    assert.equal(reused.status, 400);
    assert.equal((await reused.json()).error, 'invalid_grant');
    assert.equal((await refresh(tokens.refresh_token)).status, 200);
  });

  it('keeps the refresh token when rotation is off, and leaves out the ID token when asked', async () => {
    const session = await startSession({ sub: 'user-2', rotate: false, id_token: false });
    assert.equal(session.id_token, undefined);
    const tokens = await (await refresh(session.refresh_token)).json();
    assert.equal(tokens.refresh_token, session.refresh_token);
    assert.equal(tokens.id_token, undefined);
  });

  it('refuses other clients, other grants and other methods', async () => {
    const session = await startSession({ sub: 'user-1' });
    assert.equal((await refresh(session.refresh_token, { clientId: 'someone-else' })).status, 401);
    assert.equal((await refresh(session.refresh_token, { grantType: 'password' })).status, 400);
    assert.equal((await fetch(`${oidc()}/token`)).status, 405);
    // None of these used the token up.
    assert.equal((await refresh(session.refresh_token)).status, 200);
  });

  it('answers userinfo for a live access token only', async () => {
    const session = await startSession({ sub: 'user-3', claims: { name: 'Ada', email_verified: true } });
    const ok = await userinfo(session.access_token);
    assert.equal(ok.status, 200);
    assert.deepEqual(await ok.json(), { name: 'Ada', email_verified: true, sub: 'user-3' });

    const wrong = await userinfo('at-unknown');
    assert.equal(wrong.status, 401);
    assert.match(wrong.headers.get('www-authenticate'), /invalid_token/);
    assert.equal((await fetch(`${oidc()}/userinfo`)).status, 401);

    const expired = await startSession({ sub: 'user-4', expires_in: 0 });
    assert.equal((await userinfo(expired.access_token)).status, 401);
  });

  it('revokes the sessions of one subject, or all of them', async () => {
    const kept = await startSession({ sub: 'keep' });
    const dropped = await startSession({ sub: 'drop' });
    assert.equal((await control('realm/revoke', { sub: 'drop' })).status, 204);
    assert.equal((await refresh(dropped.refresh_token)).status, 400);
    assert.equal((await userinfo(dropped.access_token)).status, 401);
    assert.equal((await userinfo(kept.access_token)).status, 200);

    assert.equal((await control('realm/revoke')).status, 204);
    assert.equal((await userinfo(kept.access_token)).status, 401);
  });

  it('serves any realm name and records realm calls like other requests', async () => {
    const session = await startSession({ sub: 'user-1', realm: 'other' });
    assert.equal(session.issuer, `${base}/realms/other`);
    assert.equal((await refresh(session.refresh_token, { realm: 'other' })).status, 200);
    const recorded = await (await fetch(`${base}/__control/requests?path=/realms/other/protocol/openid-connect/token`)).json();
    assert.equal(recorded.length, 1);
    assert.equal(recorded[0].method, 'POST');
    assert.match(recorded[0].body, /grant_type=refresh_token/);
  });

  it('lets a scripted answer stand in for the realm', async () => {
    const session = await startSession({ sub: 'user-1' });
    const rule = { path: '/realms/brivaneth/protocol/openid-connect/token', status: 503, times: 1 };
    assert.equal((await control('script', rule)).status, 200);
    assert.equal((await refresh(session.refresh_token)).status, 503);
    assert.equal((await refresh(session.refresh_token)).status, 200);
  });

  it('refuses malformed session requests', async () => {
    for (const request of [[], {}, { sub: '' }, { sub: 'a', expires_in: -1 }, { sub: 'a', expires_in: 1.5 }, { sub: 'a', claims: [] },
      { sub: 'a', realm: '../x' }, { sub: 'a', rotate: 'yes' }, { sub: 'a', extra: 1 }]) {
      assert.throws(() => normaliseSessionRequest(request), undefined, JSON.stringify(request));
      assert.equal((await control('realm/session', request)).status, 400, JSON.stringify(request));
    }
  });
});
