// Sign-in from the home window in Chromium, against the running program and
// a real OpenID Connect provider (tests/peers/identity-realm.mjs), which
// also plays the maker's web site. The program opens nothing itself: with
// the test control token it records the browser address it would open, and
// the test opens that address in a second Chromium page, where the realm
// signs the test account in by itself. Tokens go to a Secret Service of the
// test's own (a private D-Bus with gnome-keyring). Screenshots of the
// sign-in screen go to BRIVA_SHOTS_DIR (when set).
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
import { PROGRAM, eventually, request } from './harness.mjs';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const IDENTITY_REALM = join(repo, 'tests/peers/identity-realm.mjs');
const FAKE_BACKEND = join(repo, 'tests/peers/fake-backend.mjs');
const SHOTS = process.env.BRIVA_SHOTS_DIR ?? '';
const VIEWPORT = { width: 1040, height: 680 };
const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 5_000;
const KEYRING_PASSWORD = 'sign-in-test';

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The first stdout line of a child that matches; rejects when the child ends first.
function firstLine(child, pattern, name) {
  const lines = [];
  return withTimeout(
    new Promise((resolve, reject) => {
      const reader = createInterface({ input: child.stdout });
      reader.on('line', (line) => {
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

// A session bus with no service activation and gnome-keyring's secrets
// component on it, unlocked with a test password, all under `home`.
async function startSecretService(home) {
  for (const tool of ['/usr/bin/dbus-daemon', '/usr/bin/dbus-send', '/usr/bin/gnome-keyring-daemon']) {
    if (!existsSync(tool)) throw new Error(`${tool} is missing; run bash scripts/setup.sh`);
  }
  const config = join(home, 'session.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${home}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const env = { PATH: '/usr/bin:/bin', HOME: home };
  const bus = spawn('/usr/bin/dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const service = { bus, keyring: null, address: '' };
  try {
    [service.address] = await firstLine(bus, /^unix:\S+$/, 'dbus-daemon');
    for (const dir of ['run', 'data']) mkdirSync(join(home, dir), { mode: 0o700 });
    service.keyring = spawn('/usr/bin/gnome-keyring-daemon', ['--foreground', '--components=secrets', '--unlock'], {
      env: { ...env, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: join(home, 'run'), DBUS_SESSION_BUS_ADDRESS: service.address },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    service.keyring.stdin.end(KEYRING_PASSWORD);
    await eventually(
      () => {
        const asked = spawnSync(
          '/usr/bin/dbus-send',
          [`--bus=${service.address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
          { encoding: 'utf8' },
        );
        return asked.stdout.includes('boolean true');
      },
      { timeoutMs: 10_000, what: 'gnome-keyring to own org.freedesktop.secrets' },
    );
  } catch (error) {
    await stopSecretService(service);
    throw error;
  }
  return service;
}

async function stopSecretService(service) {
  await stopChild(service.keyring, async () => service.keyring.kill('SIGTERM'));
  await stopChild(service.bus, async () => service.bus.kill('SIGTERM'));
}

// The program with the realm as its identity realm and web site, the fake
// backend as its backend, and the private Secret Service; Chromium.
async function startSignInWorld() {
  if (!existsSync(PROGRAM)) throw new Error(`no program at ${PROGRAM}: build it first (bash scripts/build.sh)`);
  if (!existsSync(CHROMIUM)) throw new Error(`no browser at ${CHROMIUM}: run bash scripts/setup.sh`);
  const root = mkdtempSync(join(tmpdir(), 'briva-sign-in-'));
  const dirs = {};
  for (const name of ['home', 'config', 'data', 'cache', 'run', 'browser-home', 'secrets']) {
    dirs[name] = join(root, name);
    mkdirSync(dirs[name], { mode: 0o700 });
  }
  const controlToken = randomBytes(24).toString('hex');
  const world = { origin: '', homeUrl: '', realm: null, browser: null, started: {} };
  const { started } = world;

  world.control = async (path, body) => {
    const reply = await request(`${world.origin}/__test/${controlToken}${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (reply.status !== 200) throw new Error(`control ${path}: ${reply.status} ${reply.body}`);
    return JSON.parse(reply.body);
  };

  world.stop = async () => {
    if (started.browser) await withTimeout(started.browser.close(), STOP_TIMEOUT_MS, 'closing the browser').catch(() => {});
    await stopChild(started.program, () => world.control('/exit', { code: 0 }));
    for (const peer of [started.backend, started.realm]) await stopChild(peer, async () => peer.kill('SIGTERM'));
    if (started.secrets) await stopSecretService(started.secrets);
    rmSync(root, { recursive: true, force: true });
  };

  try {
    started.secrets = await startSecretService(dirs.secrets);
    started.realm = spawn(process.execPath, [IDENTITY_REALM], { stdio: ['pipe', 'pipe', 'inherit'] });
    const [realmLine] = await firstLine(started.realm, /^\{"port":\d+,.*\}$/, 'the identity realm');
    const realm = JSON.parse(realmLine);
    world.realm = { ...realm, website: `http://127.0.0.1:${realm.port}` };
    started.backend = spawn(process.execPath, [FAKE_BACKEND], { stdio: ['pipe', 'pipe', 'inherit'] });
    const [backendLine] = await firstLine(started.backend, /^\{"port":\d+\}$/, 'the fake backend');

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
        BRIVA_ASSISTANT_BACKEND_URL: `http://127.0.0.1:${JSON.parse(backendLine).port}`,
        BRIVA_ASSISTANT_WEBSITE_URL: world.realm.website,
        BRIVA_ASSISTANT_OIDC_BASE_URL: realm.oidc_base,
        BRIVA_ASSISTANT_TEST_CONTROL_TOKEN: controlToken,
        BRIVA_ASSISTANT_LOG: 'warn',
        NO_COLOR: '1',
      },
    });
    const [, homeUrl] = await firstLine(started.program, /^window home: (http:\/\/127\.0\.0\.1:\d+\/w\/[0-9a-f]+\/\S*)$/, 'the program');
    world.homeUrl = homeUrl;
    world.origin = new URL(homeUrl).origin;
    // Software WebGL, so the screenshots show the background effect.
    started.browser = await withTimeout(
      chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: [...CHROMIUM_ARGS, '--enable-unsafe-swiftshader'],
        env: { ...process.env, HOME: dirs['browser-home'] },
      }),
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

async function openHome(world, { theme = 'light', query = '' } = {}) {
  const context = await world.browser.newContext({ viewport: VIEWPORT, colorScheme: theme });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  const url = new URL(world.homeUrl);
  url.search = query;
  await page.goto(url.href, { waitUntil: 'load' });
  return { context, page, problems };
}

async function shot(page, name) {
  if (SHOTS === '') return;
  mkdirSync(SHOTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  // Let the background effect draw a few frames.
  await new Promise((resolve) => setTimeout(resolve, 600));
  await page.screenshot({ path: join(SHOTS, name) });
}

const loginUrls = async (world) =>
  (await world.control('/state')).opened_urls.filter((url) => url.startsWith(`${world.realm.website}/login?desktop=1&`));

describe('sign-in from the home window in Chromium', { timeout: 180_000 }, () => {
  let world;

  before(async () => {
    world = await startSignInWorld();
  });

  after(async () => {
    await world?.stop();
  });

  it('shows the sign-in screen while signed out, in both themes', async () => {
    for (const theme of ['light', 'dark']) {
      const home = await openHome(world, { theme });
      try {
        await home.page.waitForSelector('[data-screen="login"] button[data-sign-in]');
        assert.equal(await home.page.getAttribute('[data-screen="login"]', 'data-layout'), 'i');
        await home.page.waitForSelector('section[aria-label="Sign in to Brivaneth"]');
        await shot(home.page, `sign-in-${theme}.png`);
        assert.deepEqual(home.problems, []);
      } finally {
        await home.context.close();
      }
    }
  });

  it('starts one sign-in for two quick presses and, after the realm signed the account in, shows the signed-in home', async () => {
    const home = await openHome(world);
    try {
      const button = await home.page.waitForSelector('[data-screen="login"] button[data-sign-in]');
      await eventually(async () => (await world.control('/state')).windows.find((w) => w.label === 'home')?.page_connected === true, {
        what: 'the page to connect',
      });
      // Two presses before the page can re-render.
      await button.evaluate((element) => {
        element.click();
        element.click();
      });
      const [browserUrl] = await eventually(async () => {
        const urls = await loginUrls(world);
        return urls.length > 0 && urls;
      }, { what: 'the browser address' });
      await home.page.waitForSelector('[data-screen="login"] button[data-sign-in][disabled]');
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal((await loginUrls(world)).length, 1);
      const sent = new URL(browserUrl);
      assert.equal(sent.searchParams.get('ui_locale'), 'en');
      assert.match(sent.searchParams.get('redirect_uri') ?? '', /^http:\/\/127\.0\.0\.1:\d+\/callback$/);

      // The user's browser: the web site hands over to the realm, which
      // signs the test account in and sends the browser back to the program.
      const browserContext = await world.browser.newContext();
      try {
        const tab = await browserContext.newPage();
        await tab.goto(browserUrl, { waitUntil: 'load' });
        await tab.waitForSelector('h1');
        assert.equal(await tab.textContent('h1'), 'Signed in');
      } finally {
        await browserContext.close();
      }

      await home.page.waitForSelector('header button[aria-label*="Ada Example"]', { timeout: 20_000 });
      assert.equal(await home.page.$('[data-screen="login"]'), null);
      const session = await home.page.evaluate(() => window.__BRIVA_BRIDGE__.invoke('auth_session'));
      assert.equal(session?.sub, 'user-a');
      assert.equal(session?.name, 'Ada Example');
      assert.deepEqual(home.problems, []);
      await shot(home.page, 'signed-in-light.png');
    } finally {
      await home.context.close();
    }
  });

  // Needs the session the previous test left in the program.
  it('names the signed-in user in the header when the page is opened again', async () => {
    const home = await openHome(world);
    try {
      await home.page.waitForSelector('header button[aria-label*="Ada Example"]');
      assert.equal(await home.page.$('[data-screen="login"]'), null);
    } finally {
      await home.context.close();
    }
  });
});
