// The account pages of the home window in Chromium.
//
// 1. Against the running program, the identity realm (tests/peers/
//    identity-realm.mjs, also the web site) and the fake backend, which plays
//    the account portal too (BRIVA_SP_API_BASE): sign in, change the name in
//    the profile and see the portal receive a PUT with only that field; the
//    deletion preflight dialog shows the backend's answer. Skipped, with the
//    reason, while the program still lacks the portal or deletion proxy.
// 2. With the page's account commands answered in the page itself, so the
//    pages can be looked at before the proxies exist: the profile, security
//    and MCP sections and the deletion preflight, photographed into
//    BRIVA_SHOTS_DIR (when set) for a check by eye.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './chromium-args.mjs';
import { PROGRAM, eventually, request, startHarness } from './harness.mjs';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const IDENTITY_REALM = join(repo, 'tests/peers/identity-realm.mjs');
const FAKE_BACKEND = join(repo, 'tests/peers/fake-backend.mjs');
const SHOTS = process.env.BRIVA_SHOTS_DIR ?? '';
const VIEWPORT = { width: 1100, height: 820 };
const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 5_000;

const PROFILE = {
  name: 'Ada Example',
  email: 'ada@example.test',
  email_verified: true,
  has_password: true,
  phone: '+49 30 1234567',
  timezone: 'Europe/Berlin',
  avatar_url: null,
};
const SESSIONS = [
  { id: 'this-one', current: true, ip: '127.0.0.1', last_access_ms: Date.UTC(2025, 4, 9, 12, 30), clients: ['briva-assistant-desktop'] },
  { id: 'laptop', current: false, ip: '10.0.0.7', last_access_ms: Date.UTC(2025, 4, 7, 8, 5), clients: ['briva-assistant-desktop'] },
  { id: 'browser', current: false, ip: '10.0.0.9', last_access_ms: Date.UTC(2025, 3, 30, 19, 45), clients: ['web'] },
];
const MCP = {
  url: 'http://127.0.0.1:8787/api/mcp',
  api_key: 'mcp_test_2f7c1a9e',
  enabled: true,
  created_at: '2025-05-01T10:00:00Z',
  permissions: { allow_read_profiles_kb: true, allow_edit: true },
};
const PREFLIGHT = { can_start: false, preflight_token: 'preflight-test' };

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function firstLine(child, pattern, name) {
  const lines = [];
  return withTimeout(
    new Promise((resolve, reject) => {
      createInterface({ input: child.stdout }).on('line', (line) => {
        lines.push(line);
        const match = pattern.exec(line);
        if (match) resolve(match);
      });
      child.once('exit', (code, signal) => reject(new Error(`${name} ended (${code ?? signal}); output:\n${lines.join('\n')}`)));
    }),
    START_TIMEOUT_MS,
    `waiting for ${name}`,
  );
}

async function stopChild(child, gentle) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    await gentle();
    await withTimeout(exited, STOP_TIMEOUT_MS, 'stopping');
  } catch {
    child.kill('SIGKILL');
    await withTimeout(exited, STOP_TIMEOUT_MS, 'killing').catch(() => {});
  }
}

async function shot(page, name) {
  if (SHOTS === '') return;
  mkdirSync(SHOTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await new Promise((resolve) => setTimeout(resolve, 300));
  await page.screenshot({ path: join(SHOTS, name) });
}

// A private session bus with gnome-keyring's secrets on it, for the tokens.
async function startSecretService(home) {
  const config = join(home, 'session.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${home}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
`,
  );
  const env = { PATH: '/usr/bin:/bin', HOME: home };
  const bus = spawn('/usr/bin/dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const service = { bus, keyring: null, address: '' };
  [service.address] = await firstLine(bus, /^unix:\S+$/, 'dbus-daemon');
  for (const dir of ['run', 'data']) mkdirSync(join(home, dir), { mode: 0o700 });
  service.keyring = spawn('/usr/bin/gnome-keyring-daemon', ['--foreground', '--components=secrets', '--unlock'], {
    env: { ...env, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: join(home, 'run'), DBUS_SESSION_BUS_ADDRESS: service.address },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  service.keyring.stdin.end('account-test');
  await eventually(
    () =>
      spawnSync(
        '/usr/bin/dbus-send',
        [`--bus=${service.address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
        { encoding: 'utf8' },
      ).stdout.includes('boolean true'),
    { timeoutMs: 10_000, what: 'gnome-keyring to own org.freedesktop.secrets' },
  );
  return service;
}

// The program with the realm as identity realm and web site and the fake
// backend as backend and account portal.
async function startAccountWorld() {
  if (!existsSync(PROGRAM)) throw new Error(`no program at ${PROGRAM}: build it first (bash scripts/build.sh)`);
  const root = mkdtempSync(join(tmpdir(), 'briva-account-'));
  const dirs = {};
  for (const name of ['home', 'config', 'data', 'cache', 'run', 'browser-home', 'secrets']) {
    dirs[name] = join(root, name);
    mkdirSync(dirs[name], { mode: 0o700 });
  }
  // The first-run wizard counts as finished, so it does not cover the pages under test.
  const appConfig = join(dirs.config, 'com.brivaneth.briva-assistant');
  mkdirSync(appConfig, { recursive: true, mode: 0o700 });
  writeFileSync(join(appConfig, 'quick_settings.json'), JSON.stringify({ onboarding_completed: true }));
  const controlToken = randomBytes(24).toString('hex');
  const started = {};
  const world = { origin: '', homeUrl: '', backendUrl: '', website: '', browser: null };
  world.control = async (path, body) => {
    const reply = await request(`${world.origin}/__test/${controlToken}${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (reply.status !== 200) throw new Error(`control ${path}: ${reply.status} ${reply.body}`);
    return JSON.parse(reply.body);
  };
  world.backend = async (path, body) => {
    const reply = await request(`${world.backendUrl}/__control/${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (reply.status >= 300) throw new Error(`backend ${path}: ${reply.status} ${reply.body}`);
    return reply.body === '' ? null : JSON.parse(reply.body);
  };
  world.stop = async () => {
    if (started.browser) await withTimeout(started.browser.close(), STOP_TIMEOUT_MS, 'closing the browser').catch(() => {});
    await stopChild(started.program, () => world.control('/exit', { code: 0 }));
    for (const peer of [started.backend, started.realm]) await stopChild(peer, async () => peer.kill('SIGTERM'));
    if (started.secrets) {
      await stopChild(started.secrets.keyring, async () => started.secrets.keyring.kill('SIGTERM'));
      await stopChild(started.secrets.bus, async () => started.secrets.bus.kill('SIGTERM'));
    }
    rmSync(root, { recursive: true, force: true });
  };
  try {
    started.secrets = await startSecretService(dirs.secrets);
    started.realm = spawn(process.execPath, [IDENTITY_REALM], { stdio: ['pipe', 'pipe', 'inherit'] });
    const realm = JSON.parse((await firstLine(started.realm, /^\{"port":\d+,.*\}$/, 'the identity realm'))[0]);
    world.website = `http://127.0.0.1:${realm.port}`;
    started.backend = spawn(process.execPath, [FAKE_BACKEND], { stdio: ['pipe', 'pipe', 'inherit'] });
    world.backendUrl = `http://127.0.0.1:${JSON.parse((await firstLine(started.backend, /^\{"port":\d+\}$/, 'the fake backend'))[0]).port}`;
    started.program = spawn(PROGRAM, [], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: {
        PATH: '/usr/bin:/bin',
        HOME: dirs.home,
        XDG_CONFIG_HOME: dirs.config,
        XDG_DATA_HOME: dirs.data,
        XDG_CACHE_HOME: dirs.cache,
        XDG_RUNTIME_DIR: dirs.run,
        DBUS_SESSION_BUS_ADDRESS: started.secrets.address,
        BRIVA_ASSISTANT_BACKEND_URL: world.backendUrl,
        BRIVA_SP_API_BASE: world.backendUrl,
        BRIVA_ASSISTANT_WEBSITE_URL: world.website,
        BRIVA_ASSISTANT_OIDC_BASE_URL: realm.oidc_base,
        BRIVA_ASSISTANT_TEST_CONTROL_TOKEN: controlToken,
        BRIVA_ASSISTANT_LOG: 'warn',
        NO_COLOR: '1',
      },
    });
    world.homeUrl = (await firstLine(started.program, /^window home: (http:\/\/127\.0\.0\.1:\d+\/w\/[0-9a-f]+\/\S*)$/, 'the program'))[1];
    world.origin = new URL(world.homeUrl).origin;
    started.browser = await withTimeout(
      chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, env: { ...process.env, HOME: dirs['browser-home'] } }),
      START_TIMEOUT_MS,
      'starting Chromium',
    );
    world.browser = started.browser;
    return world;
  } catch (error) {
    await world.stop();
    throw error;
  }
}

async function openPage(browser, url, initScript) {
  const context = await browser.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
  if (initScript !== undefined) await context.addInitScript(initScript.fn, initScript.arg);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(url, { waitUntil: 'load' });
  return { context, page, problems };
}

// The settings dialog at a section, through the profile menu.
async function openSection(page, section) {
  await page.click('header button[aria-label^="Profile menu"]');
  await page.click('[role="menu"] >> text=Settings');
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: section, exact: true }).click();
  await dialog.getByRole('heading', { name: section, exact: true }).waitFor();
  return dialog;
}

// What the program answers when a command is missing from this build.
const NOT_BUILT = /is not available in this build yet/;

describe('the account pages against the program', { timeout: 180_000 }, () => {
  let world;
  let missing = [];

  before(async () => {
    world = await startAccountWorld();
    const probe = await openPage(world.browser, world.homeUrl);
    try {
      await eventually(async () => (await world.control('/state')).windows.find((w) => w.label === 'home')?.page_connected === true, {
        what: 'the page to connect',
      });
      for (const [cmd, args] of [
        ['sp_api_request', { method: 'GET', path: '/api/v1/users/me', body: null, idempotencyKey: null }],
        ['account_deletion_api_request', { method: 'GET', path: '/api/account/deletion/preflight', body: null, idempotencyKey: null }],
      ]) {
        const error = await probe.page.evaluate(
          ([name, payload]) => window.__BRIVA_BRIDGE__.invoke(name, payload).then(() => '', (failure) => String(failure)),
          [cmd, args],
        );
        if (NOT_BUILT.test(error)) missing.push(cmd);
      }
    } finally {
      await probe.context.close();
    }
  });

  after(async () => {
    await world?.stop();
  });

  it('signs in, saves a changed name as a PUT of that field alone, and shows the preflight answer', async (t) => {
    if (missing.length > 0) {
      t.skip(`waits for the program's ${missing.join(' and ')} (proxy command bodies)`);
      return;
    }
    for (const rule of [
      { method: 'GET', path: '/api/v1/users/me', body: PROFILE },
      { method: 'PUT', path: '/api/v1/users/me', body: { ...PROFILE, name: 'Ada Renamed' } },
      { method: 'GET', path: '/api/v1/users/me/analytics-consent', status: 404, body: { detail: 'none' } },
      { method: 'GET', path: '/api/account/deletion/status', status: 404, body: { code: 'DELETION_SAGA_NOT_FOUND' } },
      { method: 'GET', path: '/api/account/deletion/preflight', body: PREFLIGHT },
    ])
      await world.backend('script', rule);

    const home = await openPage(world.browser, world.homeUrl);
    try {
      const signIn = await home.page.waitForSelector('[data-screen="login"] button[data-sign-in]');
      await signIn.click();
      const [browserUrl] = await eventually(
        async () => {
          const urls = (await world.control('/state')).opened_urls.filter((url) => url.startsWith(`${world.website}/login?`));
          return urls.length > 0 && urls;
        },
        { what: 'the browser address of the sign-in' },
      );
      const tab = await world.browser.newContext().then((context) => context.newPage());
      await tab.goto(browserUrl, { waitUntil: 'load' });
      await tab.context().close();
      await home.page.waitForSelector('header button[aria-label^="Profile menu, "]', { timeout: 20_000 });

      const dialog = await openSection(home.page, 'Profile');
      const name = dialog.getByLabel('Name', { exact: true });
      await eventually(async () => (await name.inputValue()) === 'Ada Example', { what: 'the loaded profile' });
      await name.fill('Ada Renamed');
      await dialog.getByRole('button', { name: 'Save profile' }).click();
      const put = await eventually(
        async () => (await world.backend('requests')).find((r) => r.method === 'PUT' && r.path === '/api/v1/users/me'),
        { what: 'the profile PUT at the portal' },
      );
      assert.deepEqual(JSON.parse(put.body), { name: 'Ada Renamed' });
      assert.match(put.headers.authorization ?? '', /^Bearer \S+$/);
      await shot(home.page, 'account-profile-program.png');

      await dialog.getByRole('button', { name: 'Delete account', exact: true }).click();
      const preflight = home.page.getByRole('dialog', { name: 'What will happen to the account' });
      await preflight.getByText('First hand over the organization owner role to another member.').waitFor();
      assert.equal(await preflight.getByRole('button', { name: 'Go to confirmation' }).isDisabled(), true);
      await shot(home.page, 'account-deletion-preflight-program.png');
      assert.deepEqual(home.problems, []);
    } finally {
      await home.context.close();
    }
  });
});

// Answers the page's session and account commands in the page; every other
// command goes to the program.
function answerAccountCommandsInPage(data) {
  let bridge;
  const reply = (cmd, args) => {
    if (cmd === 'auth_session') return { sub: 'user-a', name: data.profile.name, email: data.profile.email };
    if (cmd === 'sp_api_request') {
      if (args.path === '/api/v1/users/me') return args.method === 'PUT' ? { ...data.profile, ...args.body } : data.profile;
      throw 'HTTP 404: none';
    }
    if (cmd === 'meetings_api_request') {
      if (args.path === '/api/account/sessions') return data.sessions;
      if (args.path.startsWith('/api/mcp/key')) return data.mcp;
      throw 'HTTP 404: none';
    }
    if (cmd === 'account_deletion_api_request') {
      if (args.path === '/api/account/deletion/preflight') return data.preflight;
      throw 'HTTP 404: {"code":"DELETION_SAGA_NOT_FOUND"}';
    }
    if (cmd === 'get_analytics_activation_state') return 'sent';
    return undefined;
  };
  Object.defineProperty(window, '__BRIVA_BRIDGE__', {
    configurable: true,
    get: () => bridge,
    set(value) {
      const invoke = value.invoke.bind(value);
      value.invoke = (cmd, args) => {
        try {
          const answer = reply(cmd, args ?? {});
          return answer === undefined ? invoke(cmd, args) : Promise.resolve(answer);
        } catch (error) {
          return Promise.reject(error);
        }
      };
      bridge = value;
    },
  });
}

describe('the account pages with the account commands answered in the page', { timeout: 120_000 }, () => {
  let harness;
  let home;

  before(async () => {
    harness = await startHarness();
    home = await openPage(harness.browser, harness.homeUrl, {
      fn: answerAccountCommandsInPage,
      arg: { profile: PROFILE, sessions: SESSIONS, mcp: MCP, preflight: PREFLIGHT },
    });
    await home.page.waitForSelector('header button[aria-label="Profile menu, Ada Example"]', { timeout: 20_000 });
  });

  after(async () => {
    await home?.context.close();
    await harness?.stop();
  });

  it('shows the profile with its fields, and the deletion preflight with the answer', async () => {
    const dialog = await openSection(home.page, 'Profile');
    await eventually(async () => (await dialog.getByLabel('Name', { exact: true }).inputValue()) === 'Ada Example', { what: 'the profile' });
    assert.equal(await dialog.getByLabel('Phone').inputValue(), '+49 30 1234567');
    assert.equal(await dialog.getByLabel('Time zone').inputValue(), 'Europe/Berlin');
    await dialog.getByText('Verified', { exact: true }).waitFor();
    await shot(home.page, 'account-profile.png');

    await dialog.getByRole('button', { name: 'Delete account', exact: true }).click();
    const preflight = home.page.getByRole('dialog', { name: 'What will happen to the account' });
    await preflight.getByText('First hand over the organization owner role to another member.').waitFor();
    assert.equal(await preflight.getByRole('button', { name: 'Go to confirmation' }).isDisabled(), true);
    await shot(home.page, 'account-deletion-preflight.png');
    await preflight.getByRole('button', { name: 'Cancel' }).click();
    await home.page.keyboard.press('Escape');
  });

  it('lists the devices with this computer named by the program\'s platform', async () => {
    const dialog = await openSection(home.page, 'Security');
    await dialog.getByText('This device').waitFor();
    const names = await dialog.locator('[data-session] p span:first-child').allTextContents();
    assert.deepEqual(names, ['Linux', 'Brivaneth', 'Device']);
    await shot(home.page, 'account-security.png');
    await home.page.keyboard.press('Escape');
  });

  it('shows the MCP access with the agent instruction in the page language', async () => {
    const dialog = await openSection(home.page, 'MCP');
    const instruction = dialog.getByTestId('mcp-prompt');
    const text = await eventually(async () => {
      const shown = (await instruction.textContent()) ?? '';
      return shown.startsWith('Specification for connecting to the Brivaneth Remote MCP server.') && shown;
    }, { what: 'the agent instruction' });
    assert.match(text, /Authorization: Bearer mcp_test_2f7c1a9e/);
    assert.match(text, /- Edit meetings: update_meeting\(meeting_id, title\?, summary\?\)/);
    await shot(home.page, 'account-mcp.png');
    await home.page.keyboard.press('Escape');
    assert.deepEqual(home.problems, []);
  });
});
