// Runs the real program on loopback with the fake backend and opens its
// window pages in Debian's Chromium; for sign-in, also the identity realm and
// a Secret Service of its own. Builds nothing: the program and the pages must
// have been built before (scripts/build.sh). Everything it starts is stopped
// by stop(), within a bounded time.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './chromium-args.mjs';
export { CHROMIUM };

const repo = fileURLToPath(new URL('../..', import.meta.url));

export const PROGRAM = process.env.BRIVA_ASSISTANT_PROGRAM ?? join(repo, 'build/src/app/briva-assistant');
const FAKE_BACKEND = join(repo, 'local-stack/fake-backend.mjs');
const IDENTITY_REALM = join(repo, 'local-stack/identity-realm.mjs');
const KEYRING_PASSWORD = 'browser-test';

// Generous: on a busy machine the identity realm alone can take 20 s.
const START_TIMEOUT_MS = 60_000;
const STOP_TIMEOUT_MS = 5_000;
// A cap on waiting for what a page shows, not a measure of it: on a busy
// machine a step can take longer than Playwright's 30 s.
const PAGE_WAIT_TIMEOUT_MS = 60_000;

// Where a launcher page the program handed its opener leads the browser
// (undefined for anything else). The sign-in's address goes that way, off
// the opener's command line.
export function launcherTarget(opened) {
  if (!opened.endsWith('.html') || !existsSync(opened)) return undefined;
  const match = /location\.replace\((".*?")\);<\/script>/s.exec(readFileSync(opened, 'utf8'));
  return match ? JSON.parse(match[1]) : undefined;
}

// The program's test control surface: GET without a body, POST with one.
export async function controlSurface(origin, controlToken, path, body) {
  const reply = await request(`${origin}/__test/${controlToken}${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (reply.status !== 200) throw new Error(`control ${path}: ${reply.status} ${reply.body}`);
  return JSON.parse(reply.body);
}

// The fake backend's control routes.
export async function backendControl(backendUrl, path, body) {
  const reply = await request(`${backendUrl}/__control/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (reply.status >= 300) throw new Error(`backend ${path}: ${reply.status} ${reply.body}`);
  return reply.body === '' ? null : JSON.parse(reply.body);
}

// The program's peers in a test: with `signIn`, a private Secret Service and
// the identity realm; always the fake backend. Each is kept in `started` for
// the stop; the sign-in settings come back as `signInEnv`.
export async function startPeers({ signIn, secretsDir, started }) {
  const signInEnv = {};
  let realm = null;
  if (signIn) {
    signInEnv.DBUS_SESSION_BUS_ADDRESS = await startSecretService(secretsDir, started);
    started.realm = spawn(process.execPath, [IDENTITY_REALM], { stdio: ['pipe', 'pipe', 'inherit'] });
    const [realmLine] = await watchLines(started.realm, 'the identity realm').waitFor(/^\{"port":\d+,.*\}$/, START_TIMEOUT_MS);
    const announced = JSON.parse(realmLine);
    realm = { ...announced, website: `http://127.0.0.1:${announced.port}` };
    signInEnv.BRIVA_ASSISTANT_WEBSITE_URL = realm.website;
    signInEnv.BRIVA_ASSISTANT_OIDC_BASE_URL = announced.oidc_base;
  }
  started.backend = spawn(process.execPath, [FAKE_BACKEND], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [portLine] = await watchLines(started.backend, 'the fake backend').waitFor(/^\{"port":\d+\}$/, START_TIMEOUT_MS);
  return { signInEnv, realm, backendUrl: `http://127.0.0.1:${JSON.parse(portLine).port}` };
}

export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Resolves with the first stdout line that matches, rejects when the process
// ends first. Keeps every line for error messages.
export function watchLines(child, name) {
  const lines = [];
  const waiters = [];
  const rl = createInterface({ input: child.stdout });
  rl.on('line', (line) => {
    lines.push(line);
    for (const waiter of [...waiters]) {
      const match = waiter.pattern.exec(line);
      if (match) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(match);
      }
    }
  });
  child.on('exit', (code, signal) => {
    for (const waiter of waiters.splice(0)) {
      waiter.reject(new Error(`${name} ended (${code ?? signal}) before printing ${waiter.pattern}; output:\n${lines.join('\n')}`));
    }
  });
  return {
    lines,
    // `from`: the number of lines to pass over, so that only a line printed
    // after that point counts.
    waitFor(pattern, ms, { from = 0 } = {}) {
      for (const line of lines.slice(from)) {
        const match = pattern.exec(line);
        if (match) return Promise.resolve(match);
      }
      return withTimeout(
        new Promise((resolve, reject) => waiters.push({ pattern, resolve, reject })),
        ms,
        `waiting for ${name} to print ${pattern}`,
      );
    },
  };
}

// A line the program prints when it shows a window, with the window's address.
export function windowLine(label) {
  return new RegExp(`^window ${label.replace(/[^a-z0-9]/gi, '\\$&')}: (http:\\/\\/127\\.0\\.0\\.1:\\d+\\/w\\/[0-9a-f]+\\/\\S*)$`);
}

export async function stopChild(child, gentle) {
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

// One HTTP request to 127.0.0.1; resolves {status, headers, body}.
export function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, timeout: 10_000 }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('timeout', () => req.destroy(new Error(`request to ${new URL(url).pathname} timed out`)));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Asks for a WebSocket upgrade and reports the status only (101 = accepted).
export function upgradeStatus(url, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, {
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
        ...headers,
      },
      timeout: 10_000,
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('timeout', () => req.destroy(new Error('upgrade request timed out')));
    req.on('error', reject);
    req.end();
  });
}

// A session bus with no service activation and gnome-keyring's secrets
// component on it, unlocked with a test password, all under `home`: the
// program keeps its tokens there and never in the machine's own keyring.
// Puts what it starts into `started` as it goes, so stop() ends it even when
// a later step fails; resolves with the bus address.
export async function startSecretService(home, started) {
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
  started.bus = spawn('/usr/bin/dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const [address] = await watchLines(started.bus, 'dbus-daemon').waitFor(/^unix:\S+$/, START_TIMEOUT_MS);
  for (const dir of ['run', 'data']) mkdirSync(join(home, dir), { mode: 0o700 });
  started.keyring = spawn('/usr/bin/gnome-keyring-daemon', ['--foreground', '--components=secrets', '--unlock'], {
    env: { ...env, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: join(home, 'run'), DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  started.keyring.stdin.end(KEYRING_PASSWORD);
  await eventually(
    () => {
      const asked = spawnSync(
        '/usr/bin/dbus-send',
        [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
        { encoding: 'utf8' },
      );
      return asked.stdout.includes('boolean true');
    },
    { timeoutMs: 10_000, what: 'gnome-keyring to own org.freedesktop.secrets' },
  );
  return address;
}

// The run command's environment in a test's private folders (`dirs`: bin,
// home, config, data, cache, run, secrets): the test's own opener first on
// PATH, its own Secret Service (put into `started`), the built program.
export async function runCommandEnv(dirs, started, extra = {}) {
  return {
    PATH: `${dirs.bin}:${dirname(process.execPath)}:/usr/bin:/bin`,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.run,
    DBUS_SESSION_BUS_ADDRESS: await startSecretService(dirs.secrets, started),
    BRIVA_ASSISTANT_PROGRAM: PROGRAM,
    ...extra,
  };
}

// The stored quick settings the program starts with. By default the first-run
// wizard counts as finished, so it does not cover the page under test; a
// test of the wizard passes `quickSettings: null` for a fresh profile.
const SEEN_WIZARD = { onboarding_completed: true };

// The program's own folders `names` under `root`, only this user's, and its
// quick settings file unless `quickSettings` is null (a fresh profile).
export function programDirs(root, names, quickSettings) {
  const dirs = {};
  for (const name of names) {
    dirs[name] = join(root, name);
    mkdirSync(dirs[name], { mode: 0o700 });
  }
  if (quickSettings !== null) {
    const appConfig = join(dirs.config, 'com.brivaneth.briva-assistant');
    mkdirSync(appConfig, { recursive: true, mode: 0o700 });
    writeFileSync(join(appConfig, 'quick_settings.json'), JSON.stringify(quickSettings));
  }
  return dirs;
}

// `env` adds variables to the program's environment (a test's own update
// endpoint, for example). `signIn` adds the identity realm, which is also the
// web site (`harness.realm`), and the private Secret Service for the tokens;
// `accountPortal` makes the fake backend the account portal too.
// `browserArgs` go to Chromium after the usual flags.
export async function startHarness({ quickSettings = SEEN_WIZARD, env = {}, signIn = false, accountPortal = false, browserArgs = [] } = {}) {
  if (!existsSync(PROGRAM)) throw new Error(`no program at ${PROGRAM}: build it first (bash scripts/build.sh)`);
  if (!existsSync(CHROMIUM)) throw new Error(`no browser at ${CHROMIUM}: run bash scripts/setup.sh`);

  const root = mkdtempSync(join(tmpdir(), 'briva-browser-'));
  const dirs = programDirs(root, ['home', 'config', 'data', 'cache', 'run', 'browser-home', ...(signIn ? ['secrets'] : [])], quickSettings);
  const controlToken = randomBytes(24).toString('hex');
  const started = { root, bus: null, keyring: null, realm: null, backend: null, program: null, browser: null };

  const harness = {
    controlToken,
    origin: '',
    homeUrl: '',
    backendUrl: '',
    realm: null,
    dirs,
    browser: null,
    output: () => [...(started.programLines?.lines ?? [])].join('\n'),
    // How many lines the program has printed so far: a mark for the
    // helpers below, which look only at what comes after it.
    outputMark: () => started.programLines?.lines.length ?? 0,
    // The addresses the program printed for window `label` after `mark`.
    printedAddresses(label, mark = 0) {
      const pattern = windowLine(label);
      return (started.programLines?.lines ?? []).slice(mark).flatMap((line) => pattern.exec(line)?.slice(1, 2) ?? []);
    },
    // The first address the program prints for window `label` after `mark`,
    // as a person reads it off the console or gets it opened in the browser.
    async nextPrintedAddress(label, mark, { timeoutMs = 60_000 } = {}) {
      const [, url] = await started.programLines.waitFor(windowLine(label), timeoutMs, { from: mark });
      return url;
    },
    // Shows a hidden window as the desktop would (the surface's window
    // action) and resolves with the address the program prints for it.
    async showWindow(label) {
      const mark = harness.outputMark();
      await harness.control('/window', { label, action: 'show' });
      return harness.nextPrintedAddress(label, mark);
    },

    control(path, body) {
      return controlSurface(harness.origin, controlToken, path, body);
    },

    // The fake backend's own control routes (scripted answers, recorded requests).
    backend(path, body) {
      return backendControl(harness.backendUrl, path, body);
    },

    async windowState(label) {
      const state = await harness.control('/state');
      return state.windows.find((window) => window.label === label);
    },

    // Takes the fake backend away while the program runs: its requests then
    // meet a closed port, as with the network down.
    async stopBackend() {
      const backend = started.backend;
      started.backend = null;
      await stopChild(backend, async () => {
        backend.kill('SIGTERM');
      });
      // Its port stays taken by a listener that drops every connection, so
      // a peer of another test started meanwhile cannot answer in its place.
      const port = Number(new URL(harness.backendUrl).port);
      started.deadPort = net.createServer((socket) => socket.destroy());
      await new Promise((resolve) => {
        started.deadPort.once('error', resolve);
        started.deadPort.listen(port, '127.0.0.1', resolve);
      });
    },

    async stop() {
      started.deadPort?.close();
      const steps = [];
      if (started.browser) steps.push(withTimeout(started.browser.close(), STOP_TIMEOUT_MS, 'closing the browser').catch(() => {}));
      await Promise.all(steps);
      if (started.program) {
        await stopChild(started.program, async () => {
          await harness.control('/exit', { code: 0 });
        });
      }
      // The keyring before its bus, so it does not see the bus go first.
      for (const peer of [started.backend, started.realm, started.keyring, started.bus]) {
        await stopChild(peer, async () => {
          peer.kill('SIGTERM');
        });
      }
      // BRIVA_TEST_PROGRAM_LOGS names a folder that keeps each run's console,
      // for reading after a failure.
      const logs = process.env.BRIVA_TEST_PROGRAM_LOGS;
      if (logs) {
        mkdirSync(logs, { recursive: true });
        writeFileSync(join(logs, `${basename(process.argv[1] ?? 'test')}-${basename(root)}.log`), harness.output());
      }
      rmSync(root, { recursive: true, force: true });
    },
  };

  try {
    const peers = await startPeers({ signIn, secretsDir: dirs.secrets, started });
    const { signInEnv, backendUrl } = peers;
    harness.realm = peers.realm;
    harness.backendUrl = backendUrl;

    started.program = spawn(PROGRAM, [], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: {
        PATH: '/usr/bin:/bin',
        HOME: dirs.home,
        XDG_CONFIG_HOME: dirs.config,
        XDG_DATA_HOME: dirs.data,
        XDG_CACHE_HOME: dirs.cache,
        XDG_RUNTIME_DIR: dirs.run,
        BRIVA_ASSISTANT_BACKEND_URL: backendUrl,
        ...(accountPortal ? { BRIVA_SP_API_BASE: backendUrl } : {}),
        ...signInEnv,
        // With the control token the program records the page addresses it
        // would open and prints them, but opens nothing.
        BRIVA_ASSISTANT_TEST_CONTROL_TOKEN: controlToken,
        // Kept consoles (BRIVA_TEST_PROGRAM_LOGS) carry the info lines too.
        BRIVA_ASSISTANT_LOG: process.env.BRIVA_TEST_PROGRAM_LOGS ? 'info' : 'warn',
        NO_COLOR: '1',
        ...env,
      },
    });
    started.programLines = watchLines(started.program, 'the program');
    const [, homeUrl] = await started.programLines.waitFor(/^window home: (http:\/\/127\.0\.0\.1:\d+\/w\/[0-9a-f]+\/\S*)$/, START_TIMEOUT_MS);
    harness.homeUrl = homeUrl;
    harness.origin = new URL(homeUrl).origin;

    started.browser = await withTimeout(
      chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: [...CHROMIUM_ARGS, ...browserArgs],
        env: { ...process.env, HOME: dirs['browser-home'] },
      }),
      START_TIMEOUT_MS,
      'starting Chromium',
    );
    harness.browser = withPatientPages(started.browser);
    return harness;
  } catch (error) {
    await harness.stop();
    throw error;
  }
}

// Every context the tests make of the browser waits up to PAGE_WAIT_TIMEOUT_MS.
function withPatientPages(browser) {
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    context.setDefaultTimeout(PAGE_WAIT_TIMEOUT_MS);
    return context;
  };
  return browser;
}

// Signs the home page in at the identity realm (a harness started with
// `signIn`): presses Sign in, opens in a fresh browser context the address
// the program would have opened, and waits for the signed-in title bar
// (its account menu labelled in the interface's language).
export async function signInAtRealm(harness, homePage, { menuLabel = 'Profile menu' } = {}) {
  const signIn = await homePage.waitForSelector('[data-screen="login"] button[data-sign-in]');
  await signIn.click();
  const [browserUrl] = await eventually(
    async () => {
      const urls = (await harness.control('/state')).opened_urls
        .map(launcherTarget)
        .filter((url) => url?.startsWith(`${harness.realm.website}/login?`));
      return urls.length > 0 && urls;
    },
    { what: 'the browser address of the sign-in' },
  );
  const tab = await harness.browser.newContext().then((context) => context.newPage());
  await tab.goto(browserUrl, { waitUntil: 'load' });
  await tab.context().close();
  await homePage.waitForSelector(`header button[aria-label^="${menuLabel}, "]`, { timeout: PAGE_WAIT_TIMEOUT_MS });
}

// An init script that puts `around(invoke, cmd, args, data)` in front of
// every bridge call of the page, `invoke` being the program's own. `around`
// reaches the page as its source text, so it may use nothing from outside
// but `data`, which goes as JSON.
export function aroundBridgeInvoke(around, data = null) {
  return { content: `(${installAroundBridgeInvoke.toString()})(${around.toString()}, ${JSON.stringify(data)});` };
}

function installAroundBridgeInvoke(around, data) {
  let bridge;
  Object.defineProperty(window, '__BRIVA_BRIDGE__', {
    configurable: true,
    get: () => bridge,
    set(value) {
      const invoke = value.invoke.bind(value);
      value.invoke = (cmd, args) => around(invoke, cmd, args, data);
      bridge = value;
    },
  });
}

// An init script for a page that should count as signed in without the
// identity realm: the page's session check is answered with a user, and
// every other call goes to the program.
export const answerSessionWithUser = aroundBridgeInvoke((invoke, cmd, args) =>
  cmd === 'auth_session' ? Promise.resolve({ sub: 'user-1', name: 'Ada Lovelace' }) : invoke(cmd, args),
);

// A page of one window, opened in its own browser context; `storage`
// entries are in the page's local storage before it loads.
export async function openWindowPage(harness, url, { storage = {} } = {}) {
  const context = await harness.browser.newContext();
  if (Object.keys(storage).length > 0) {
    await context.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) if (window.localStorage.getItem(key) === null) window.localStorage.setItem(key, value);
    }, storage);
  }
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  const response = await page.goto(url, { waitUntil: 'load' });
  return { context, page, response, problems };
}

// A screenshot of the page into BRIVA_SHOTS_DIR (when set), for a check by
// eye, once the fonts are in and `settleMs` has let the page finish drawing.
export async function shot(page, name, { settleMs = 300 } = {}) {
  const dir = process.env.BRIVA_SHOTS_DIR ?? '';
  if (dir === '') return;
  mkdirSync(dir, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await new Promise((resolve) => setTimeout(resolve, settleMs));
  await page.screenshot({ path: join(dir, name) });
}

// Polls `check` until it returns a truthy value.
// The default cap is generous for a busy machine; a quiet one returns early.
export async function eventually(check, { timeoutMs = 30_000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The contrast ratio (WCAG) of an element's text against what lies behind
// it: its own background and its ancestors' blended until one is opaque.
// Colours go through a canvas, so every CSS colour syntax is understood.
export async function textContrast(locator) {
  return locator.evaluate((element) => {
    const context = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    const rgba = (css) => {
      context.clearRect(0, 0, 1, 1);
      context.fillStyle = css;
      context.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
      return { r, g, b, a: a / 255 };
    };
    const over = (top, bottom) => ({
      r: top.r * top.a + bottom.r * (1 - top.a),
      g: top.g * top.a + bottom.g * (1 - top.a),
      b: top.b * top.a + bottom.b * (1 - top.a),
      a: 1,
    });
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const layer = rgba(getComputedStyle(node).backgroundColor);
      if (layer.a > 0) layers.push(layer);
      if (layer.a === 1) break;
    }
    const background = layers.reduceRight((below, layer) => over(layer, below), { r: 255, g: 255, b: 255, a: 1 });
    const text = over(rgba(getComputedStyle(element).color), background);
    const luminance = ({ r, g, b }) => {
      const linear = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const [light, dark] = [luminance(text), luminance(background)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
  });
}

// Xvfb picks its own display number and writes it to fd 3 once it listens.
// Without -noreset it resets when its last client leaves, and a screenshot
// that connects during the reset is refused.
export async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    server.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before reporting its display`)));
  });
  return { display, stop: () => server.kill('SIGTERM') };
}
