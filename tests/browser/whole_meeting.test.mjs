// A newcomer's whole first meeting, through the run command's own start-up
// path (scripts/start.sh) and nothing else: no test control surface, no
// window address but those the program prints or opens. The opener is a
// stand-in `xdg-open` first on PATH that hands every address or launcher
// page it is given to the test's browser, which opens each as a new tab of
// one context, as a person's browser does. A private PulseAudio server speaks
// English on the microphone; the local stack's relay answers with its
// canned words and its coach with its canned answer.
//
// Signed in with the printed demo account at the realm's login form, the
// newcomer goes through the first-run wizard (its microphone check hears the
// relay's words), presses Start, gets the overlay's tab from the program,
// sees the transcript, asks the coach, ends the meeting, and finds it in the
// history list and as a Markdown file in the default export folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './chromium-args.mjs';
import { PROGRAM, eventually, launcherTarget, runCommandEnv, stopChild, watchLines, windowLine, withTimeout } from './harness.mjs';
import { silence, speech, startPulse } from './pulse.mjs';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const START_TIMEOUT_MS = 30_000;
const ACCOUNT = /^local stack: sign in as "([^"]+)" with the password "([^"]+)"$/;
// What the local stack's relay says for any sound (its microphone test too
// begins with "hello"), and its coach's answer.
const RELAY_WORDS = ['hello', 'from', 'the', 'relay'];
const COACH_ANSWER = 'Привет, мир';
const TIME = /^\d{2}:\d{2}$/;

// An opener that appends what it is given to `opened`, one line each.
function recordingOpener(bin, opened) {
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
}

// The person's browser: every address the opener got becomes a new tab of
// `context`, in order; a launcher page's path is opened as a file.
function browserBehindOpener(context, opened) {
  const tabs = [];
  const problems = [];
  // The pages' warnings and errors, for the message of a failed check.
  const warnings = [];
  let taken = 0;
  let stopped = false;
  const targets = () => {
    if (!existsSync(opened)) return [];
    // A line counts once its newline is written.
    return readFileSync(opened, 'utf8').split('\n').slice(0, -1);
  };
  const pump = (async () => {
    while (!stopped) {
      const all = targets();
      for (; taken < all.length && !stopped; taken += 1) {
        const target = all[taken];
        const page = await context.newPage();
        page.on('pageerror', (error) => problems.push(`${target}: ${error.message}`));
        page.on('console', (message) => {
          if (message.type() === 'warning' || message.type() === 'error') warnings.push(message.text());
        });
        const url = target.startsWith('/') ? pathToFileURL(target).href : target;
        // A launcher page replaces itself at once; the load may see that.
        const loaded = page.goto(url, { waitUntil: 'load' }).catch((error) => error);
        tabs.push({ target, page, loaded });
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  })();
  return {
    tabs,
    problems,
    warnings,
    targets,
    // The first tab opened for a target that `matches`.
    async tab(matches, what, timeoutMs = 20_000) {
      return eventually(() => tabs.find((tab) => matches(tab.target)), { what: `the program to open ${what}`, timeoutMs });
    },
    async stop() {
      stopped = true;
      await pump;
    },
  };
}

describe('a newcomer\'s whole meeting through the run command', { timeout: 200_000 }, () => {
  const root = mkdtempSync(join(tmpdir(), 'briva-whole-meeting-'));
  const dirs = {};
  for (const name of ['home', 'config', 'data', 'cache', 'run', 'secrets', 'bin', 'browser-home']) dirs[name] = join(root, name);
  const opened = join(root, 'opened.txt');
  const launcher = (label) => join(dirs.run, 'brivaneth', `launch-${label}.html`);
  const exportFolder = join(dirs.home, 'Documents', 'Brivaneth');
  const started = { bus: null, keyring: null };
  let pulse;
  let run;
  let runLines;
  let browser;
  let tabs;
  let account;
  let home;
  let overlay;
  let meetingId;

  before(async () => {
    if (!existsSync(PROGRAM)) throw new Error(`no program at ${PROGRAM}: build it first (bash scripts/build.sh)`);
    for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
    recordingOpener(dirs.bin, opened);
    pulse = await startPulse();
    const words = speech(pulse.dir, 'Good morning everyone. Let us review the plan for the next release.');
    pulse.loop(Buffer.concat([words, silence(1500)]));
    // A fresh profile: no stored settings, as on a newcomer's machine.
    const env = await runCommandEnv(dirs, started, {
      PULSE_SERVER: pulse.server,
      BRIVA_LOCAL_STACK_LOG: join(root, 'local-stack.log'),
    });
    run = spawn('bash', [join(repo, 'scripts/start.sh')], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    runLines = watchLines(run, 'the run command');
    const [, name, password] = await runLines.waitFor(ACCOUNT, START_TIMEOUT_MS);
    account = { name, password };
    browser = await withTimeout(
      chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, env: { ...process.env, HOME: dirs['browser-home'] } }),
      START_TIMEOUT_MS,
      'starting Chromium',
    );
    const context = await browser.newContext({ viewport: { width: 1100, height: 820 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    tabs = browserBehindOpener(context, opened);
  });

  after(async () => {
    await tabs?.stop();
    await browser?.close().catch(() => {});
    await stopChild(run, async () => run.kill('SIGTERM'));
    for (const peer of [started.keyring, started.bus]) await stopChild(peer, async () => peer.kill('SIGTERM'));
    await pulse?.stop();
    rmSync(root, { recursive: true, force: true });
  });

  it('opens the home page in the browser and signs in with the printed demo account', async () => {
    const [, homeUrl] = await runLines.waitFor(windowLine('home'), START_TIMEOUT_MS);
    const homeTab = await tabs.tab((target) => target === launcher('home'), 'the home page');
    home = homeTab.page;
    await home.waitForURL(homeUrl, { timeout: 60_000 });
    await (await home.waitForSelector('[data-screen="login"] button[data-sign-in]', { timeout: 60_000 })).click();

    // The web site hands over to the realm's login form, in a tab the program opened.
    const { page: signIn } = await tabs.tab((target) => (launcherTarget(target) ?? target).includes('/login?desktop=1&'), 'the sign-in page');
    await signIn.waitForSelector('input[name="username"]', { timeout: 60_000 });
    await signIn.fill('input[name="username"]', account.name);
    await signIn.fill('input[name="password"]', account.password);
    await signIn.click('button[type="submit"]');
    await signIn.waitForSelector('h1');
    assert.equal(await signIn.textContent('h1'), 'Signed in');
    await signIn.close();
    await home.waitForSelector('header button[aria-label^="Profile menu, "]', { timeout: 60_000 });
  });

  it('goes through the first-run wizard, whose microphone check hears the microphone', async () => {
    const wizard = home.getByRole('dialog');
    await wizard.getByRole('heading', { name: 'App setup (1/2)' }).waitFor({ timeout: 60_000 });
    await wizard.getByRole('button', { name: 'Test the microphone' }).click();
    await wizard.getByRole('heading', { name: 'Microphone check (2/2)' }).waitFor();
    await wizard.getByRole('button', { name: 'Start speaking' }).click();
    const heard = wizard.getByTestId('mic-test-transcript');
    // The local stack's microphone test makes up its words as the relay does.
    await eventually(async () => ((await heard.textContent()) ?? '').includes('hello'), {
      what: 'the microphone check to show the words it heard',
      timeoutMs: 30_000,
    });
    const getStarted = wizard.getByRole('button', { name: 'Get started' });
    await eventually(() => getStarted.isEnabled(), { what: '"Get started" to be enabled' });
    await getStarted.click();
    await wizard.waitFor({ state: 'detached', timeout: 10_000 });
  });

  it('starts a meeting: the program opens the overlay\'s tab, which shows the relay\'s words', async () => {
    const printedBefore = runLines.lines.length;
    await home.getByRole('button', { name: 'Start', exact: true }).click();
    const [, overlayUrl] = await runLines.waitFor(windowLine('main'), START_TIMEOUT_MS, { from: printedBefore });
    ({ page: overlay } = await tabs.tab((target) => target === launcher('main'), "the overlay's page"));
    await overlay.waitForURL(overlayUrl, { timeout: 60_000 });
    const running = home.getByRole('button', { name: 'Meeting in progress' });
    const alerts = home.getByRole('alert');
    await eventually(async () => (await running.count()) > 0 || (await alerts.count()) > 0, {
      what: 'the meeting to run, or the start to fail',
      timeoutMs: 60_000,
    });
    assert.deepEqual(await alerts.allTextContents(), [], 'the start failed');

    const pill = overlay.locator('[data-record-pill]');
    await eventually(async () => TIME.test(((await pill.textContent()) ?? '').trim()), { what: 'the recording pill counting', timeoutMs: 30_000 });
    const confirmed = overlay.locator('[data-line-id][data-channel="M"]').filter({ hasNot: overlay.locator('[data-provisional]') });
    await eventually(async () => (await confirmed.allTextContents()).some((text) => RELAY_WORDS.every((word) => text.includes(word))), {
      what: "a confirmed line of the relay's words",
      timeoutMs: 60_000,
    });
    // The page the person has open is not opened a second time when the overlay is revealed.
    assert.equal(tabs.targets().filter((target) => target === launcher('main')).length, 1);
  });

  it('asks the coach from the overlay and shows its answer', async () => {
    await overlay.getByRole('tab', { name: 'Chat' }).click();
    await overlay.locator('[data-coach-actions]').getByRole('button', { name: 'Help', exact: true }).click();
    await overlay.locator('[data-chat-item]').last().getByText(COACH_ANSWER).waitFor({ timeout: 30_000 });
  });

  it('ends the meeting, which then stands in the history list', async () => {
    await overlay.getByRole('button', { name: 'End meeting' }).click();
    await overlay.getByRole('alertdialog', { name: 'End meeting?' }).getByRole('button', { name: 'End', exact: true }).click();
    const start = home.getByRole('button', { name: 'Start', exact: true });
    const banner = overlay.locator('[data-error-banner]');
    await eventually(async () => (await start.count()) > 0 || (await banner.count()) > 0, {
      what: 'home ready for the next meeting, or the finish to fail',
      timeoutMs: 60_000,
    });
    assert.deepEqual(await banner.allTextContents(), [], 'the finish failed');
    const row = home.locator('[data-meeting-row]');
    await row.first().waitFor({ timeout: 30_000 });
    assert.equal(await row.count(), 1);
    meetingId = await row.first().getAttribute('data-meeting-row');
    assert.match(meetingId, /^[0-9a-f-]{36}$/);
  });

  it('writes the meeting as Markdown into the default export folder', async () => {
    const listing = () => (existsSync(exportFolder) ? readdirSync(exportFolder) : null);
    const file = await eventually(
      () => {
        // A write in flight shows as its temporary file.
        const names = (listing() ?? []).filter((name) => name.endsWith('.md'));
        return names.length === 1 && join(exportFolder, names[0]);
      },
      { what: 'the Markdown file of the meeting', timeoutMs: 30_000 },
    ).catch((error) => {
      throw new Error(`${error.message}; the folder holds ${JSON.stringify(listing())}; the pages said ${JSON.stringify(tabs.warnings.slice(-10))}`);
    });
    const text = readFileSync(file, 'utf8');
    assert.ok(text.startsWith(`---\nid: "${meetingId}"\n`), text);
    assert.match(text, /## Transcript\n\n- \*\*Me:\*\* [^\n]*hello/);
    assert.deepEqual(tabs.problems, []);
  });
});
