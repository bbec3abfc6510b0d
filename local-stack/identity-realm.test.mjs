// The identity realm peer: the web site's sign-in and exchange routes in
// front of a real oidc-provider, and the Keycloak-style logout.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { after, before, beforeEach, describe, it } from 'node:test';

import { ACCOUNTS, CLIENT_ID, DEMO_LOGIN, desktopLoginTarget, exchangeBodyProblem, startIdentityRealm } from './identity-realm.mjs';

const claimsOf = (jwt) => JSON.parse(Buffer.from(jwt.split('.')[1], 'base64url').toString('utf8'));

// A browser reduced to what the sign-in needs: it follows redirects and
// keeps cookies (by name; every cookie goes to every path of the realm).
async function browse(startUrl, { stopAt = (url) => url.pathname === '/callback', cookies = new Map(), method = 'GET', body } = {}) {
  const visited = [];
  let url = new URL(startUrl);
  for (let hop = 0; hop < 20; hop += 1) {
    visited.push(url.href);
    if (stopAt(url)) return { url, visited };
    const first = hop === 0 && method === 'POST';
    const headers = cookies.size === 0 ? {} : { cookie: [...cookies].map(([k, v]) => `${k}=${v}`).join('; ') };
    if (first) headers['content-type'] = 'application/x-www-form-urlencoded';
    const res = await fetch(url, { redirect: 'manual', headers, method: first ? 'POST' : 'GET', body: first ? body : undefined });
    for (const line of res.headers.getSetCookie()) {
      const [pair] = line.split(';');
      const at = pair.indexOf('=');
      cookies.set(pair.slice(0, at), pair.slice(at + 1));
    }
    const text = await res.text();
    const location = res.headers.get('location');
    if (res.status < 300 || res.status > 399 || location === null) return { url, visited, status: res.status, text, cookies };
    url = new URL(location, url);
  }
  throw new Error(`too many redirects: ${visited.join(' → ')}`);
}

function pkce() {
  const verifier = randomBytes(48).toString('base64url');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  return { verifier, challenge };
}

describe('identity realm', { timeout: 30000 }, () => {
  let realm;
  const control = (route, body) =>
    fetch(`http://127.0.0.1:${realm.port}/__control/${route}`, {
      method: 'POST',
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  const loginUrl = ({ redirectUri, state, challenge, locale = 'en' }) =>
    `http://127.0.0.1:${realm.port}/login?` +
    new URLSearchParams({
      desktop: '1',
      redirect_uri: redirectUri,
      state,
      code_challenge: challenge,
      code_challenge_method: 'S256',
      ui_locale: locale,
    });
  const exchange = (body) =>
    fetch(`http://127.0.0.1:${realm.port}/api/v1/auth/desktop/exchange`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  const refresh = (refreshToken) =>
    fetch(`${realm.oidcBase}/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ grant_type: 'refresh_token', client_id: CLIENT_ID, refresh_token: refreshToken }),
    });
  const logout = (refreshToken, clientId = CLIENT_ID) =>
    fetch(`${realm.oidcBase}/logout`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ client_id: clientId, refresh_token: refreshToken }),
    });

  // The whole desktop sign-in up to the token response.
  async function signIn({ port = 54321 } = {}) {
    const { verifier, challenge } = pkce();
    const redirectUri = `http://127.0.0.1:${port}/callback`;
    const state = randomBytes(32).toString('base64url');
    const { url } = await browse(loginUrl({ redirectUri, state, challenge }));
    assert.equal(url.origin, `http://127.0.0.1:${port}`);
    assert.equal(url.searchParams.get('state'), state);
    const code = url.searchParams.get('code');
    assert.ok(code, `no code in ${url.href}`);
    const res = await exchange({ code, code_verifier: verifier, redirect_uri: redirectUri });
    assert.equal(res.status, 200);
    return res.json();
  }

  before(async () => {
    realm = await startIdentityRealm();
  });
  after(() => realm.close());
  beforeEach(async () => {
    assert.equal((await control('reset')).status, 204);
  });

  it('signs the planned account in through the web site and exchanges the code', async () => {
    const tokens = await signIn();
    assert.equal(typeof tokens.access_token, 'string');
    assert.equal(typeof tokens.refresh_token, 'string');
    const claims = claimsOf(tokens.id_token);
    assert.equal(claims.iss, realm.issuer);
    assert.equal(claims.aud, CLIENT_ID);
    assert.equal(claims.azp, CLIENT_ID);
    assert.equal(claims.sub, 'user-a');
    assert.equal(claims.email, ACCOUNTS['user-a'].email);

    assert.equal((await control('login-as', { account: 'user-b' })).status, 204);
    assert.equal(claimsOf((await signIn({ port: 40000 })).id_token).sub, 'user-b');
  });

  it('answers userinfo and rotates refresh tokens', async () => {
    const tokens = await signIn();
    const info = await fetch(`${realm.oidcBase}/userinfo`, { headers: { authorization: `Bearer ${tokens.access_token}` } });
    assert.equal(info.status, 200);
    assert.equal((await info.json()).sub, 'user-a');
    const refreshed = await refresh(tokens.refresh_token);
    assert.equal(refreshed.status, 200);
    assert.notEqual((await refreshed.json()).refresh_token, tokens.refresh_token);
  });

  it('logout revokes the grant of the refresh token', async () => {
    const tokens = await signIn();
    assert.equal((await logout(tokens.refresh_token, 'another-client')).status, 400);
    assert.equal((await logout(tokens.refresh_token)).status, 204);
    assert.equal((await refresh(tokens.refresh_token)).status, 400);
    const info = await fetch(`${realm.oidcBase}/userinfo`, { headers: { authorization: `Bearer ${tokens.access_token}` } });
    assert.equal(info.status, 401);
    assert.equal((await logout(tokens.refresh_token)).status, 400);
  });

  it('a refusing user comes back with access_denied', async () => {
    assert.equal((await control('login-as', { deny: true })).status, 204);
    const { challenge } = pkce();
    const { url } = await browse(loginUrl({ redirectUri: 'http://127.0.0.1:5000/callback', state: 's1', challenge }));
    assert.equal(url.searchParams.get('error'), 'access_denied');
    assert.equal(url.searchParams.get('state'), 's1');
    assert.equal(url.searchParams.get('code'), null);
  });

  it('re-authentication at the realm asks for a fresh login', async () => {
    const { challenge } = pkce();
    const auth = new URL(`${realm.oidcBase}/auth`);
    auth.search = new URLSearchParams({
      client_id: CLIENT_ID,
      redirect_uri: 'http://127.0.0.1:5001/callback',
      response_type: 'code',
      scope: 'openid offline_access',
      state: 's2',
      code_challenge: challenge,
      code_challenge_method: 'S256',
      max_age: '0',
      prompt: 'login',
      ui_locales: 'de',
    });
    const { url, visited } = await browse(auth.href);
    assert.ok(url.searchParams.get('code'));
    assert.ok(visited.some((v) => v.includes('/interaction/')));
  });

  it('refuses malformed web-site requests', async () => {
    assert.equal((await exchange({ code: 'c', code_verifier: 'v' })).status, 400);
    assert.equal((await exchange({ code: 'c', code_verifier: 'v', redirect_uri: 'r', extra: 1 })).status, 400);
    // A code the realm never issued is the realm's refusal, passed through.
    const res = await exchange({ code: 'nope', code_verifier: 'v'.repeat(43), redirect_uri: 'http://127.0.0.1:1/callback' });
    assert.equal(res.status, 400);
    assert.equal((await res.json()).error, 'invalid_grant');
    const page = await fetch(`http://127.0.0.1:${realm.port}/login?desktop=1`, { redirect: 'manual' });
    assert.equal(page.status, 400);
  });

  it('checks the shapes it is given', () => {
    assert.equal(exchangeBodyProblem('{"code":"a","code_verifier":"b","redirect_uri":"c"}'), null);
    assert.match(exchangeBodyProblem('[]'), /not a JSON object/);
    assert.match(exchangeBodyProblem('{"code":"","code_verifier":"b","redirect_uri":"c"}'), /code must be/);
    const query = new URLSearchParams({
      desktop: '1',
      redirect_uri: 'http://127.0.0.1:1/callback',
      state: 's',
      code_challenge: 'c',
      code_challenge_method: 'plain',
      ui_locale: 'en',
    });
    assert.match(desktopLoginTarget(query, 'http://x').problem, /S256/);
    query.set('code_challenge_method', 'S256');
    const target = new URL(desktopLoginTarget(query, 'http://127.0.0.1:9/realms/brivaneth').location);
    assert.equal(target.pathname, '/realms/brivaneth/protocol/openid-connect/auth');
    assert.equal(target.searchParams.get('ui_locales'), 'en');
    assert.equal(target.searchParams.get('scope'), 'openid offline_access');
  });
});

describe('identity realm with a login form (the local stack)', { timeout: 30000 }, () => {
  let realm;
  before(async () => {
    realm = await startIdentityRealm({ loginForm: true });
  });
  after(() => realm.close());

  it('signs the demo account in only with its name and password', async () => {
    const { challenge } = pkce();
    const start = `http://127.0.0.1:${realm.port}/login?${new URLSearchParams({
      desktop: '1',
      redirect_uri: 'http://127.0.0.1:5002/callback',
      state: 's3',
      code_challenge: challenge,
      code_challenge_method: 'S256',
      ui_locale: 'en',
    })}`;
    const form = await browse(start);
    assert.equal(form.status, 200);
    const action = /<form method="post" action="([^"]+)"/.exec(form.text)?.[1];
    assert.match(action ?? '', /^\/realms\/brivaneth\/interaction\/[^/]+\/login$/);
    const post = (fields) =>
      browse(new URL(action, start).href, { cookies: form.cookies, method: 'POST', body: new URLSearchParams(fields).toString() });

    for (const fields of [
      { username: DEMO_LOGIN.name, password: `${DEMO_LOGIN.password}x` },
      { username: 'user-a', password: DEMO_LOGIN.password },
      { username: DEMO_LOGIN.name },
    ]) {
      const refused = await post(fields);
      assert.equal(refused.status, 401, JSON.stringify(fields));
      assert.match(refused.text, /role="alert">Wrong name or password\./);
    }
    const { url } = await post({ username: DEMO_LOGIN.name, password: DEMO_LOGIN.password });
    assert.equal(url.origin, 'http://127.0.0.1:5002');
    assert.equal(url.searchParams.get('state'), 's3');
    assert.ok(url.searchParams.get('code'));
    assert.ok(ACCOUNTS[DEMO_LOGIN.account]);
  });
});
