#!/usr/bin/env node
// A real OpenID Connect provider (oidc-provider) on loopback, playing the
// identity realm together with the maker's web site, for the browser
// sign-in tests. Tests start it, read the port from its first stdout line,
// drive it through /__control/ and stop it with SIGTERM or by closing its
// stdin.
//
//   node identity-realm.mjs [--ignore-stdin] [--login-form]
//
// stdout carries exactly one line, {"port":N,"issuer":"…","oidc_base":"…"};
// diagnostics go to stderr.
//
// Routes:
// - the realm "/realms/brivaneth": authorisation, token and userinfo under
//   "/protocol/openid-connect/" (auth, token, userinfo, certs), plus a
//   Keycloak-style POST ".../logout" (form client_id, refresh_token) that
//   revokes the whole grant of the refresh token and answers 204;
// - the web site: GET "/login?desktop=1&redirect_uri&state&code_challenge&
//   code_challenge_method=S256&ui_locale" sends the browser on to the realm's
//   authorisation page; POST "/api/v1/auth/desktop/exchange" with the JSON
//   {code, code_verifier, redirect_uri} exchanges the code at the realm and
//   answers the realm's token response as it is.
// Login and consent complete by themselves, as the account chosen through
// POST /__control/login-as ({"account": "user-b"} or {"deny": true}).
// Started with a login form (the local stack), the login asks for a name
// and password instead: those of DEMO_LOGIN, which signs in the "demo"
// account; consent still completes by itself.

import { generateKeyPairSync } from 'node:crypto';
import { realpathSync } from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';

import Provider from 'oidc-provider';

import { DEMO_LOGIN } from './demo-account.mjs';

export const CLIENT_ID = 'briva-assistant-desktop';
export const REALM_PATH = '/realms/brivaneth';
const HOST = '127.0.0.1';
const OIDC = '/protocol/openid-connect';
const CONTROL_PREFIX = '/__control/';
const MAX_BODY_BYTES = 1024 * 1024;

export const ACCOUNTS = {
  'user-a': {
    name: 'Ada Example',
    email: 'ada@example.test',
    email_verified: true,
    preferred_username: 'ada',
  },
  'user-b': {
    name: 'Bea Example',
    email: 'bea@example.test',
    email_verified: false,
    preferred_username: 'bea',
  },
  demo: {
    name: 'Demo User',
    email: 'demo@brivaneth.localhost',
    email_verified: true,
    preferred_username: 'demo',
  },
};

export { DEMO_LOGIN };

const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function sendJson(res, status, body, headers = {}) {
  const payload = body === undefined || status === 204 ? '' : JSON.stringify(body);
  res.writeHead(status, payload === '' ? headers : { 'content-type': 'application/json', ...headers });
  res.end(payload);
}

// Checks the web site's exchange body: exactly code, code_verifier and
// redirect_uri, each a non-empty string. Returns the problem or null.
export function exchangeBodyProblem(text) {
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    return 'body is not JSON';
  }
  if (!isPlainObject(body)) return 'body is not a JSON object';
  const keys = Object.keys(body).sort();
  if (keys.join(',') !== 'code,code_verifier,redirect_uri') return `unexpected keys: ${keys.join(', ')}`;
  for (const key of keys) {
    if (typeof body[key] !== 'string' || body[key] === '') return `${key} must be a non-empty string`;
  }
  return null;
}

// The web site's sign-in page for the desktop program: checks the query
// and returns the realm authorisation URL to send the browser to, or the
// problem with the query.
export function desktopLoginTarget(searchParams, issuer) {
  const required = ['redirect_uri', 'state', 'code_challenge', 'code_challenge_method', 'ui_locale'];
  if (searchParams.get('desktop') !== '1') return { problem: 'desktop must be 1' };
  for (const key of required) {
    if ((searchParams.get(key) ?? '') === '') return { problem: `${key} is required` };
  }
  if (searchParams.get('code_challenge_method') !== 'S256') return { problem: 'code_challenge_method must be S256' };
  const target = new URL(`${issuer}${OIDC}/auth`);
  target.search = new URLSearchParams({
    client_id: CLIENT_ID,
    redirect_uri: searchParams.get('redirect_uri'),
    response_type: 'code',
    scope: 'openid offline_access',
    state: searchParams.get('state'),
    code_challenge: searchParams.get('code_challenge'),
    code_challenge_method: 'S256',
    prompt: 'consent',
    ui_locales: searchParams.get('ui_locale'),
  }).toString();
  return { location: target.href };
}

const escapeHtml = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

// The realm's sign-in page: name and password, posted back to the interaction.
export function loginFormPage(action, problem) {
  const notice = problem === undefined ? '' : `<p role="alert">${escapeHtml(problem)}</p>`;
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in · Brivaneth (local)</title></head>
<body><main><h1>Sign in</h1>${notice}
<form method="post" action="${escapeHtml(action)}">
<label>Name <input name="username" autocomplete="username" required></label>
<label>Password <input name="password" type="password" autocomplete="current-password" required></label>
<button type="submit">Sign in</button>
</form></main></body></html>`;
}

// The account a posted login form names, or undefined.
export function accountForLogin(form) {
  const name = form.get('username') ?? '';
  const password = form.get('password') ?? '';
  return name === DEMO_LOGIN.name && password === DEMO_LOGIN.password ? DEMO_LOGIN.account : undefined;
}

function makeProvider(issuer, plan) {
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const signingKey = { ...privateKey.export({ format: 'jwk' }), kid: 'test-key', alg: 'RS256', use: 'sig' };
  const provider = new Provider(issuer, {
    clients: [
      {
        client_id: CLIENT_ID,
        application_type: 'native',
        token_endpoint_auth_method: 'none',
        redirect_uris: ['http://127.0.0.1/callback'],
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
      },
    ],
    scopes: ['openid', 'offline_access'],
    // The realm puts the profile into every ID token, as the program expects.
    claims: { openid: ['sub', 'name', 'email', 'email_verified', 'preferred_username', 'picture'] },
    conformIdTokenClaims: false,
    features: { devInteractions: { enabled: false } },
    interactions: { url: (ctx, interaction) => `${REALM_PATH}/interaction/${interaction.uid}` },
    pkce: { required: () => true },
    routes: {
      authorization: `${OIDC}/auth`,
      token: `${OIDC}/token`,
      userinfo: `${OIDC}/userinfo`,
      jwks: `${OIDC}/certs`,
      end_session: `${OIDC}/session/end`,
    },
    jwks: { keys: [signingKey] },
    cookies: { keys: ['brivaneth-test-realm-cookie-key'] },
    ttl: {
      AccessToken: 3600,
      AuthorizationCode: 60,
      IdToken: 3600,
      Interaction: 600,
      Session: 86400,
      Grant: 14 * 86400,
      RefreshToken: 14 * 86400,
    },
    // A refresh token at every sign-in, not tied to the browser's session.
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    expiresWithSession: async () => false,
    findAccount: async (ctx, id) =>
      ACCOUNTS[id] === undefined ? undefined : { accountId: id, claims: async () => ({ sub: id, ...ACCOUNTS[id] }) },
  });

  // oidc-provider never names the authorised party; Keycloak does.
  const issue = provider.IdToken.prototype.issue;
  provider.IdToken.prototype.issue = function issueWithAzp(options) {
    if (options?.use === 'idtoken') this.set('azp', this.client.clientId);
    return issue.call(this, options);
  };

  provider.use(async (ctx, next) => {
    const interaction = /^\/interaction\/([^/]+)(\/login)?$/.exec(ctx.path);
    if (interaction !== null && ctx.method === 'GET' && interaction[2] === undefined) {
      await completeInteraction(provider, ctx, plan);
      return;
    }
    if (interaction !== null && ctx.method === 'POST' && interaction[2] !== undefined && plan.loginForm) {
      await submitLogin(provider, ctx, await readBody(ctx.req));
      return;
    }
    if (ctx.path === `${OIDC}/logout` && ctx.method === 'POST') {
      const [status, body] = await logout(provider, await readBody(ctx.req));
      ctx.status = status;
      if (body !== undefined) ctx.body = body;
      return;
    }
    await next();
  });
  return provider;
}

// Login and consent without a form: the planned account signs in and
// grants what the client asked for; or the user refuses.
async function completeInteraction(provider, ctx, plan) {
  const details = await provider.interactionDetails(ctx.req, ctx.res);
  if (plan.loginForm && details.prompt.name === 'login') {
    showLoginForm(ctx, details.uid);
    return;
  }
  let result;
  if (plan.deny) {
    result = { error: 'access_denied' };
  } else if (details.prompt.name === 'login') {
    result = { login: { accountId: plan.account } };
  } else {
    const grant = details.grantId
      ? await provider.Grant.find(details.grantId)
      : new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
    const missing = details.prompt.details.missingOIDCScope;
    if (missing) grant.addOIDCScope(missing.join(' '));
    const missingClaims = details.prompt.details.missingOIDCClaims;
    if (missingClaims) grant.addOIDCClaims(missingClaims);
    result = { consent: { grantId: await grant.save() } };
  }
  // The consent keeps the login of the same interaction: a re-authentication
  // (max_age=0) would otherwise ask for the login again.
  const returnTo = await provider.interactionResult(ctx.req, ctx.res, result);
  ctx.status = 303;
  ctx.set('Location', returnTo);
  ctx.body = '';
}

function showLoginForm(ctx, uid, problem) {
  ctx.status = problem === undefined ? 200 : 401;
  ctx.type = 'html';
  ctx.body = loginFormPage(`${REALM_PATH}/interaction/${uid}/login`, problem);
}

async function submitLogin(provider, ctx, bodyText) {
  const details = await provider.interactionDetails(ctx.req, ctx.res);
  const accountId = accountForLogin(new URLSearchParams(bodyText));
  if (accountId === undefined) {
    showLoginForm(ctx, details.uid, 'Wrong name or password.');
    return;
  }
  const returnTo = await provider.interactionResult(ctx.req, ctx.res, { login: { accountId } });
  ctx.status = 303;
  ctx.set('Location', returnTo);
  ctx.body = '';
}

// Keycloak's logout for a public client: the refresh token's whole grant
// is revoked (its access and refresh tokens stop working).
async function logout(provider, bodyText) {
  const form = new URLSearchParams(bodyText);
  const value = form.get('refresh_token') ?? '';
  const token = value === '' ? undefined : await provider.RefreshToken.find(value, { ignoreExpiration: true });
  if (token === undefined || token.clientId !== form.get('client_id')) {
    return [400, { error: 'invalid_grant', error_description: 'Invalid refresh token' }];
  }
  const { grantId } = token;
  await Promise.all([
    provider.AccessToken.revokeByGrantId(grantId),
    provider.RefreshToken.revokeByGrantId(grantId),
    provider.AuthorizationCode.revokeByGrantId(grantId),
  ]);
  await provider.Grant.adapter.destroy(grantId);
  return [204, undefined];
}

// Starts the realm on 127.0.0.1 (port 0: any free one); `loginForm` asks
// for the demo account's name and password. Resolves to
// { server, port, issuer, oidcBase, close() }.
export async function startIdentityRealm({ port: wantedPort = 0, loginForm = false } = {}) {
  const server = http.createServer();
  server.listen(wantedPort, HOST);
  await new Promise((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
  const { port } = server.address();
  const issuer = `http://${HOST}:${port}${REALM_PATH}`;
  const plan = { account: 'user-a', deny: false, loginForm };
  let recorded = [];
  const provider = makeProvider(issuer, plan);
  const providerCallback = provider.callback();

  async function exchange(bodyText) {
    const problem = exchangeBodyProblem(bodyText);
    if (problem !== null) return [400, { error: 'invalid_request', error_description: problem }];
    const { code, code_verifier: codeVerifier, redirect_uri: redirectUri } = JSON.parse(bodyText);
    const answer = await fetch(`${issuer}${OIDC}/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({
        grant_type: 'authorization_code',
        client_id: CLIENT_ID,
        code,
        code_verifier: codeVerifier,
        redirect_uri: redirectUri,
      }).toString(),
    });
    return [answer.status, await answer.json()];
  }

  async function control(req, res, route) {
    if (route === 'requests' && req.method === 'GET') {
      const only = new URL(req.url, issuer).searchParams.get('path');
      sendJson(res, 200, only === null ? recorded : recorded.filter((r) => r.path === only));
    } else if (route === 'reset' && req.method === 'POST') {
      recorded = [];
      plan.account = 'user-a';
      plan.deny = false;
      sendJson(res, 204);
    } else if (route === 'login-as' && req.method === 'POST') {
      let request;
      try {
        request = JSON.parse(await readBody(req));
      } catch {
        request = undefined;
      }
      if (isPlainObject(request) && request.deny === true && Object.keys(request).length === 1) {
        plan.deny = true;
      } else if (isPlainObject(request) && ACCOUNTS[request.account] !== undefined && Object.keys(request).length === 1) {
        plan.account = request.account;
        plan.deny = false;
      } else {
        sendJson(res, 400, { error: `expected {"account": one of ${Object.keys(ACCOUNTS).join(', ')}} or {"deny": true}` });
        return;
      }
      sendJson(res, 204);
    } else {
      sendJson(res, 404, { error: 'unknown control route' });
    }
  }

  server.on('request', (req, res) => {
    const url = new URL(req.url, `http://${HOST}:${port}`);
    if (url.pathname.startsWith(CONTROL_PREFIX)) {
      control(req, res, url.pathname.slice(CONTROL_PREFIX.length)).catch((error) => sendJson(res, 500, { error: error.message }));
      return;
    }
    const record = { method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), status: null };
    recorded.push(record);
    res.on('finish', () => {
      record.status = res.statusCode;
    });

    if (url.pathname === REALM_PATH || url.pathname.startsWith(`${REALM_PATH}/`)) {
      // The issuer's path is not a route prefix of the provider: strip it.
      req.originalUrl = req.url;
      req.url = req.url.slice(REALM_PATH.length) || '/';
      providerCallback(req, res);
      return;
    }
    if (url.pathname === '/login' && req.method === 'GET') {
      const target = desktopLoginTarget(url.searchParams, issuer);
      if (target.problem !== undefined) {
        sendJson(res, 400, { error: target.problem });
      } else {
        res.writeHead(302, { location: target.location });
        res.end();
      }
      return;
    }
    if (url.pathname === '/api/v1/auth/desktop/exchange' && req.method === 'POST') {
      readBody(req)
        .then(exchange)
        .then(([status, body]) => sendJson(res, status, body))
        .catch((error) => sendJson(res, 502, { error: error.message }));
      return;
    }
    sendJson(res, 404, { error: 'not found', path: url.pathname });
  });

  return {
    server,
    port,
    issuer,
    oidcBase: `${issuer}${OIDC}`,
    close() {
      server.closeAllConnections?.();
      server.close();
    },
  };
}

async function main() {
  const args = process.argv.slice(2);
  const ignoreStdin = args.includes('--ignore-stdin');
  const unknown = args.filter((arg) => arg !== '--ignore-stdin' && arg !== '--login-form');
  if (unknown.length > 0) {
    process.stderr.write(`identity-realm: unknown argument ${unknown[0]}\n`);
    process.exit(2);
  }
  const realm = await startIdentityRealm({ loginForm: args.includes('--login-form') });
  const stop = () => {
    realm.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (!ignoreStdin) {
    // The parent holds our stdin; when it dies, the pipe closes and so do we.
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
  process.stdout.write(`${JSON.stringify({ port: realm.port, issuer: realm.issuer, oidc_base: realm.oidcBase })}\n`);
}

const startedDirectly =
  process.argv[1] !== undefined && pathToFileURL(realpathSync(process.argv[1])).href === import.meta.url;
if (startedDirectly) {
  main().catch((error) => {
    process.stderr.write(`identity-realm: ${error.stack ?? error.message}\n`);
    process.exit(1);
  });
}
