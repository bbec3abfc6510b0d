// A newcomer's first run, through the run command's own start-up path
// (scripts/start.sh, which the run command ends with), not the test harness:
// the local stack starts with the program, the printed demo account signs in
// through the realm's login form in Chromium, and a closed home tab comes
// back with a second launch. The opener is a stand-in on PATH that records
// what it was given (and fails while a marker file exists); tokens go to a
// Secret Service of the test's own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './chromium-args.mjs';
import { PROGRAM, eventually, launcherTarget, request, runCommandEnv, stopChild, watchLines, withTimeout } from './harness.mjs';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const START_TIMEOUT_MS = 30_000;
const HOME_URL = /^window home: (http:\/\/127\.0\.0\.1:\d+\/w\/[0-9a-f]+\/\S*)$/;
const ACCOUNT = /^local stack: sign in as "([^"]+)" with the password "([^"]+)"$/;
const STACK = /^local stack: backend (http:\/\/127\.0\.0\.1:\d+), identity realm (http:\/\/127\.0\.0\.1:\d+)/;

// An opener that records each text on a line of `opened` and fails (status 3,
// as xdg-open without a browser) while `fail` exists.
function fakeOpener(bin, opened, fail) {
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\n[ -e '${fail}' ] && exit 3\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
}

describe('the run command on one machine', { timeout: 240_000 }, () => {
  const root = mkdtempSync(join(tmpdir(), 'briva-local-stack-'));
  const dirs = {};
  for (const name of ['home', 'config', 'data', 'cache', 'run', 'secrets', 'bin', 'browser-home']) dirs[name] = join(root, name);
  const opened = join(root, 'opened.txt');
  const failOpener = join(root, 'fail-opener');
  const started = { bus: null, keyring: null };
  let env;
  let first;
  let firstLines;
  let browser;
  let homeUrl;
  let account;
  let backendUrl;

  // Windows open through their launcher page, which leads to the window's address.
  const homeLauncher = join(dirs.run, 'brivaneth', 'launch-home.html');
  const homeOpenings = () => openedUrls().filter((text) => text === homeLauncher).length;
  const openedUrls = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter((line) => line !== '') : []);
  const launch = () => spawn('bash', [join(repo, 'scripts/start.sh')], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  // The launcher writes a line to the stack's log for every stack it starts.
  const stackLog = join(root, 'local-stack.log');
  const stackStarts = () => (existsSync(stackLog) ? readFileSync(stackLog, 'utf8').match(/ local stack: backend /g)?.length ?? 0 : 0);

  before(async () => {
    if (!existsSync(PROGRAM)) throw new Error(`no program at ${PROGRAM}: build it first (bash scripts/build.sh)`);
    for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
    // The wizard counts as done, so the sign-in screen is what the home page shows.
    const appConfig = join(dirs.config, 'com.brivaneth.briva-assistant');
    mkdirSync(appConfig, { recursive: true, mode: 0o700 });
    writeFileSync(join(appConfig, 'quick_settings.json'), JSON.stringify({ onboarding_completed: true }));
    fakeOpener(dirs.bin, opened, failOpener);
    env = await runCommandEnv(dirs, started, { BRIVA_LOCAL_STACK_LOG: stackLog });
    first = launch();
    firstLines = watchLines(first, 'the run command');
    [, homeUrl] = await firstLines.waitFor(HOME_URL, START_TIMEOUT_MS);
    const [, name, password] = await firstLines.waitFor(ACCOUNT, START_TIMEOUT_MS);
    account = { name, password };
    [, backendUrl] = await firstLines.waitFor(STACK, START_TIMEOUT_MS);
    assert.equal(stackStarts(), 1, 'the first launch logs the stack it started');
    browser = await withTimeout(
      chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, env: { ...process.env, HOME: dirs['browser-home'] } }),
      START_TIMEOUT_MS,
      'starting Chromium',
    );
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await stopChild(first, async () => first.kill('SIGTERM'));
    for (const peer of [started.keyring, started.bus]) await stopChild(peer, async () => peer.kill('SIGTERM'));
    rmSync(root, { recursive: true, force: true });
  });

  it('starts the local stack, opens the home page and needs no test control surface', async () => {
    await eventually(() => homeOpenings() === 1, { what: 'the home page to be opened' });
    assert.ok(readFileSync(homeLauncher, 'utf8').includes(`location.replace("${homeUrl}")`));
    assert.equal((await request(`${backendUrl}/health`)).status, 200);
    assert.equal((await request(`${new URL(homeUrl).origin}/__test/anything/state`)).status, 404);
  });

  it('ends a sign-in whose browser cannot be opened at once, saying why', async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(homeUrl, { waitUntil: 'load' });
      const button = await page.waitForSelector('[data-screen="login"] button[data-sign-in]');
      writeFileSync(failOpener, '');
      await button.click();
      // Was a 90-second wait; the opener's failure now ends the attempt. The
      // bound leaves room for a busy machine and is still far below 90 s.
      const alert = await page.waitForSelector('[data-screen="login"] [role="alert"]', { timeout: 60_000 });
      assert.match(await alert.textContent(), /open browser: \S*xdg-open exited with status 3/);
      await page.waitForSelector('[data-screen="login"] button[data-sign-in]:not([disabled])');
    } finally {
      rmSync(failOpener, { force: true });
      await context.close();
    }
  });

  it('signs in with the printed demo account and reaches the signed-in home', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(homeUrl, { waitUntil: 'load' });
    await (await page.waitForSelector('[data-screen="login"] button[data-sign-in]')).click();
    // The sign-in address reaches the opener through a launcher page.
    const signInUrl = await eventually(() => openedUrls().map(launcherTarget).find((url) => url?.includes('/login?desktop=1&')), {
      what: 'the sign-in page to be opened',
    });

    // The user's browser: the web site hands over to the realm's login form.
    const tabContext = await browser.newContext();
    try {
      const tab = await tabContext.newPage();
      await tab.goto(signInUrl, { waitUntil: 'load' });
      await tab.fill('input[name="username"]', account.name);
      await tab.fill('input[name="password"]', `${account.password}-wrong`);
      await tab.click('button[type="submit"]');
      await tab.waitForSelector('[role="alert"]');
      await tab.fill('input[name="username"]', account.name);
      await tab.fill('input[name="password"]', account.password);
      await tab.click('button[type="submit"]');
      await tab.waitForSelector('h1');
      assert.equal(await tab.textContent('h1'), 'Signed in');
    } finally {
      await tabContext.close();
    }
    // Signed in: the menu carries a name (the back end's account profile
    // once loaded, the identity's claim before).
    await page.waitForSelector('header button[aria-label^="Profile menu, "]', { timeout: 60_000 });
    // The user closes the home tab.
    await context.close();
  });

  it('prints and opens the home page again at a second launch, which starts no local stack and ends with 0', async () => {
    const before = homeOpenings();
    const stacksBefore = stackStarts();
    const second = launch();
    const secondLines = watchLines(second, 'the second launch');
    // "close": its output has been read to the end.
    const exited = new Promise((resolve) => second.once('close', (code, signal) => resolve(code ?? signal)));
    const [, printed] = await secondLines.waitFor(HOME_URL, START_TIMEOUT_MS);
    assert.equal(printed, homeUrl);
    assert.equal(await withTimeout(exited, START_TIMEOUT_MS, 'the second launch to end'), 0);
    // It handed over without peers of its own: the running program keeps using the first stack.
    assert.deepEqual(secondLines.lines.filter((line) => line.startsWith('local stack:')), [], secondLines.lines.join('\n'));
    assert.equal(stackStarts(), stacksBefore, 'no peer started for the second launch');
    await eventually(() => homeOpenings() === before + 1, {
      what: 'the running program to open the home page again',
    });
    // The first program kept its local stack and its session.
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(homeUrl, { waitUntil: 'load' });
      await page.waitForSelector('header button[aria-label^="Profile menu, "]', { timeout: 60_000 });
    } finally {
      await context.close();
    }
  });

  it('stops the local stack when the program ends', async () => {
    const ended = new Promise((resolve) => first.once('exit', resolve));
    first.kill('SIGTERM');
    await withTimeout(ended, START_TIMEOUT_MS, 'the run command to end');
    await assert.rejects(request(`${backendUrl}/health`));
  });
});
