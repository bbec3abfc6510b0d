// The program with native windows on a desktop of the test's own: Xvfb with
// openbox (a window manager that follows the EWMH conventions), the program
// showing each window as a GTK window with its page in WebKitGTK, the pages
// driven through WebKitGTK's WebDriver, and what X says about each window
// read with xprop and xdotool. Everything started is stopped by stop().
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './chromium-args.mjs';
import { PROGRAM, backendControl, controlSurface, eventually, launcherTarget, programDirs, startPeers, stopChild, watchLines, withTimeout } from './harness.mjs';

const START_TIMEOUT_MS = 60_000;
export const WEBDRIVER = '/usr/bin/WebKitWebDriver';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Every process below `pid` (the web engine's, for the program).
export function descendants(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found.flatMap((child) => [child, ...descendants(child)]);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// An X client run to its end on `display`; its standard output.
export function xrun(display, program, args) {
  const ran = spawnSync(program, args, { env: { PATH: '/usr/bin:/bin', DISPLAY: display }, encoding: 'utf8', timeout: 10_000 });
  if (ran.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${ran.stderr || ran.status}`);
  return ran.stdout;
}

// Xvfb of `width` x `height` with openbox managing it, once openbox has
// announced itself on the root window.
export async function startDesktop({ width = 1280, height = 800 } = {}) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await withTimeout(
    new Promise((resolve, reject) => {
      let text = '';
      server.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(`:${text.trim()}`);
      });
      server.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before reporting its display`)));
    }),
    START_TIMEOUT_MS,
    'starting Xvfb',
  );
  const home = mkdtempSync(join(tmpdir(), 'briva-openbox-'));
  const wm = spawn('openbox', [], { env: { PATH: '/usr/bin:/bin', DISPLAY: display, HOME: home }, stdio: 'ignore' });
  await eventually(() => /window id/.test(spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { DISPLAY: display }, encoding: 'utf8' }).stdout), {
    what: 'openbox to manage the display',
    timeoutMs: 60_000,
  });
  return {
    display,
    width,
    height,
    async stop() {
      for (const child of [wm, server]) await stopChild(child, async () => child.kill('SIGTERM'));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// The atoms of a window's _NET_WM_STATE.
export function netWmState(display, xid) {
  const text = xrun(display, 'xprop', ['-id', String(xid), '_NET_WM_STATE']);
  return text.includes('=') ? text.split('=')[1].split(',').map((atom) => atom.trim()) : [];
}

export function windowTitle(display, xid) {
  const text = xrun(display, 'xprop', ['-id', String(xid), '_NET_WM_NAME']);
  const match = /= "(.*)"$/m.exec(text);
  return match ? match[1] : null;
}

// The window's frame on the screen, as X has it: the client's place less
// the frame the window manager put around it.
export function frameGeometry(display, xid) {
  const shell = Object.fromEntries(
    xrun(display, 'xdotool', ['getwindowgeometry', '--shell', String(xid)])
      .trim()
      .split('\n')
      .map((line) => line.split('='))
      .map(([key, value]) => [key, Number(value)]),
  );
  const extents = /= (\d+), (\d+), (\d+), (\d+)/.exec(xrun(display, 'xprop', ['-id', String(xid), '_NET_FRAME_EXTENTS']));
  const [left, , top] = extents ? extents.slice(1).map(Number) : [0, 0, 0];
  return { x: shell.X - left, y: shell.Y - top, width: shell.WIDTH, height: shell.HEIGHT, clientX: shell.X, clientY: shell.Y };
}

// The window the window manager calls active, as a number.
export function activeWindow(display) {
  return Number(xrun(display, 'xdotool', ['getactivewindow']).trim());
}

// A real click (xdotool) in the middle of the first element that `selector`
// (CSS, or XPath when it starts with "/") finds in the driver's current
// page, which window `xid` shows. A
// WebDriver click would wait for the page to take it, and a click that
// hides its own window (Start hides home) would leave that wait hanging.
export async function clickOnScreen(display, driver, xid, selector) {
  const box = await eventually(
    () =>
      driver.execute(
        `const found = arguments[0].startsWith('/')
           ? document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
           : document.querySelector(arguments[0]);
         if (found === null) return null;
         const box = found.getBoundingClientRect();
         return box.width > 0 && box.height > 0 ? { x: box.x + box.width / 2, y: box.y + box.height / 2 } : null;`,
        [selector],
      ),
    { what: `${selector} on the page`, timeoutMs: 60_000 },
  );
  const { clientX, clientY } = frameGeometry(display, xid);
  xrun(display, 'xdotool', ['mousemove', String(Math.round(clientX + box.x)), String(Math.round(clientY + box.y)), 'click', '1']);
}

// A window of another program that takes the focus, as a person's meeting
// application would: xmessage, mapped and activated.
export async function otherProgram(display, name) {
  const child = spawn('xmessage', ['-name', name, '-geometry', '300x120+600+500', `${name} holds the focus`], {
    env: { PATH: '/usr/bin:/bin', DISPLAY: display },
    stdio: 'ignore',
  });
  const xid = await eventually(
    () => {
      const found = spawnSync('xdotool', ['search', '--classname', name], { env: { DISPLAY: display }, encoding: 'utf8' }).stdout.trim();
      return found === '' ? null : Number(found.split('\n')[0]);
    },
    { what: `the window of ${name}` },
  );
  return {
    xid,
    focus: () => xrun(display, 'xdotool', ['windowactivate', '--sync', String(xid)]),
    stop: () => stopChild(child, async () => child.kill('SIGTERM')),
  };
}

// WebKitGTK's WebDriver, attached to the running program's pages through
// its remote inspector address. Each window's page is one browsing context.
export class WebDriver {
  static async attach(targetAddress) {
    const port = await freePort();
    const child = spawn(WEBDRIVER, [`--port=${port}`], { stdio: ['ignore', 'ignore', 'inherit'] });
    const driver = new WebDriver(child, `http://127.0.0.1:${port}`);
    await eventually(async () => (await driver.#call('GET', '/status').catch(() => null))?.ready === true, {
      what: 'WebKitWebDriver to listen',
      timeoutMs: 60_000,
    });
    const session = await driver.#call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { targetAddress } } },
    });
    driver.session = session.sessionId;
    return driver;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
    this.session = null;
  }

  async #call(method, path, body) {
    // A click waits for what it sets off; on a busy machine that takes a while.
    const reply = await withTimeout(
      fetch(`${this.base}${path}`, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      }).then(async (response) => ({ status: response.status, body: await response.text() })),
      60_000,
      `WebDriver ${method} ${path}`,
    );
    const parsed = reply.body === '' ? {} : JSON.parse(reply.body);
    if (reply.status !== 200) throw new Error(`WebDriver ${method} ${path}: ${reply.status} ${reply.body}`);
    return parsed.value;
  }

  call(method, path, body) {
    return this.#call(method, `/session/${this.session}${path}`, body);
  }

  // Switches to the browsing context showing `page` (a window's page file).
  async use(page) {
    let seen = [];
    try {
      return await eventually(
        async () => {
          seen = [];
          for (const candidate of await this.call('GET', '/window/handles')) {
            await this.call('POST', '/window', { handle: candidate });
            const at = await this.call('GET', '/url');
            seen.push(at);
            // By the page a window shows, as a person tells windows apart:
            // no window's tokened address is needed.
            if (URL.canParse(at) && new URL(at).pathname.endsWith(`/${page}`)) return candidate;
          }
          return null;
        },
        { what: 'a browsing context at the page', timeoutMs: 60_000 },
      );
    } catch (error) {
      throw new Error(`${error.message}; the contexts show ${JSON.stringify(seen)}`);
    }
  }

  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  // The page's bridge, as the page's own code calls it.
  invoke(cmd, payload = {}) {
    return this.call('POST', '/execute/async', {
      script: 'const done = arguments[arguments.length - 1]; window.__BRIVA_BRIDGE__.invoke(arguments[0], arguments[1]).then((value) => done({ value }), (error) => done({ error: String(error) }));',
      args: [cmd, payload],
    }).then((answer) => {
      if (answer.error !== undefined) throw new Error(`${cmd}: ${answer.error}`);
      return answer.value;
    });
  }

  async findAll(selector) {
    const found = await this.call('POST', '/elements', { using: 'css selector', value: selector });
    return found.map((element) => Object.values(element)[0]);
  }

  async stop() {
    if (this.session) await this.#call('DELETE', `/session/${this.session}`).catch(() => {});
    await stopChild(this.child, async () => this.child.kill('SIGTERM'));
  }
}

// Signs the program in as a person does: Sign in clicked in the home
// window (whose page is the driver's current context), and the address the
// program hands to the opener loaded in the person's browser, here a
// headless Chromium.
export async function signInFromHome(display, program, driver) {
  await clickOnScreen(display, driver, (await program.window('home')).native.xid, '[data-screen="login"] button[data-sign-in]');
  const [address] = await eventually(async () => {
    // The sign-in address reaches the opener inside a launcher page.
    const urls = (await program.control('/state')).opened_urls
      .map((opened) => launcherTarget(opened) ?? opened)
      .filter((url) => url.startsWith(`${program.realm.website}/login?`));
    return urls.length > 0 && urls;
  }, { what: 'the sign-in address for the browser' });
  const browser = await withTimeout(chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS }), START_TIMEOUT_MS, 'starting Chromium');
  try {
    await (await browser.newPage()).goto(address, { waitUntil: 'load' });
  } finally {
    await browser.close().catch(() => {});
  }
  await eventually(async () => (await driver.findAll('header button[aria-label^="Profile menu, "]')).length > 0, {
    what: 'home signed in',
    timeoutMs: 30_000,
  });
}

const SEEN_WIZARD = { onboarding_completed: true };

// The program with native windows on `desktop`, under the test control
// surface, with the fake backend (and for `signIn` the identity realm and a
// Secret Service of its own). `automation`: its pages may be driven by
// WebDriver (reached at `program.inspector`).
export async function startNativeProgram(desktop, { signIn = false, automation = true, quickSettings = SEEN_WIZARD, env = {} } = {}) {
  if (!existsSync(PROGRAM)) throw new Error(`no program at ${PROGRAM}: build it first (bash scripts/build.sh)`);
  const root = mkdtempSync(join(tmpdir(), 'briva-native-'));
  const dirs = programDirs(root, ['home', 'config', 'data', 'cache', 'run', 'secrets'], quickSettings);
  const controlToken = randomBytes(24).toString('hex');
  const started = { bus: null, keyring: null, realm: null, backend: null, programs: [] };
  const program = {
    root,
    dirs,
    controlToken,
    origin: '',
    inspector: '',
    backendUrl: '',
    realm: null,
    env: {},
    lines: null,
    pid: () => started.programs[0]?.pid,
    control(path, body) {
      return controlSurface(program.origin, controlToken, path, body);
    },
    backend(path, body) {
      return backendControl(program.backendUrl, path, body);
    },
    async window(label) {
      const state = await program.control('/state');
      const model = state.windows.find((window) => window.label === label);
      return model ? { ...model, native: state.native.windows[label] } : undefined;
    },
    // The program started again with the same folders: a second launch.
    launchAgain() {
      const child = spawn(PROGRAM, [], { stdio: ['ignore', 'pipe', 'inherit'], env: program.env });
      started.programs.push(child);
      return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    },
    async stop() {
      const [first, ...others] = started.programs;
      const engine = first ? descendants(first.pid) : [];
      if (first) await stopChild(first, () => program.control('/exit', { code: 0 }));
      // The web engine's processes follow the program out; they are not left behind.
      await eventually(() => engine.every((pid) => !alive(pid)), { what: "the web engine's processes to end", timeoutMs: 10_000 }).catch(() => {
        for (const pid of engine) if (alive(pid)) process.kill(pid, 'SIGKILL');
      });
      for (const child of others) await stopChild(child, async () => child.kill('SIGTERM'));
      for (const peer of [started.backend, started.realm, started.keyring, started.bus])
        await stopChild(peer, async () => peer.kill('SIGTERM'));
      // The web engine's processes may still write their caches for a moment.
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };

  try {
    const peers = await startPeers({ signIn, secretsDir: dirs.secrets, started });
    const { signInEnv } = peers;
    if (peers.realm) program.realm = peers.realm;
    program.backendUrl = peers.backendUrl;

    const port = await freePort();
    program.origin = `http://127.0.0.1:${port}`;
    program.inspector = `127.0.0.1:${await freePort()}`;
    program.env = {
      PATH: '/usr/bin:/bin',
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.run,
      DISPLAY: desktop.display,
      BRIVA_ASSISTANT_BACKEND_URL: program.backendUrl,
      BRIVA_ASSISTANT_TEST_CONTROL_TOKEN: controlToken,
      BRIVA_ASSISTANT_WINDOWS: 'native',
      BRIVA_ASSISTANT_SHELL_PORT: String(port),
      BRIVA_ASSISTANT_LOG: 'warn',
      NO_COLOR: '1',
      ...(automation ? { BRIVA_ASSISTANT_TEST_AUTOMATION: '1', WEBKIT_INSPECTOR_SERVER: program.inspector } : {}),
      ...signInEnv,
      ...env,
    };
    const child = spawn(PROGRAM, [], { stdio: ['ignore', 'pipe', 'inherit'], env: program.env });
    started.programs.push(child);
    program.lines = watchLines(child, 'the program');
    await program.lines.waitFor(/^windows: native desktop windows \(.+\)$/, START_TIMEOUT_MS);
    await eventually(async () => (await program.window('home').catch(() => undefined))?.native?.mapped === true, {
      what: 'the home window on the desktop',
      timeoutMs: START_TIMEOUT_MS,
    });
    return program;
  } catch (error) {
    await program.stop();
    throw error;
  }
}
