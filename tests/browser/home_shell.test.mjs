// The home window's shell in Chromium against the running program: the
// theme follows the system scheme, a tray exit that gave up shows its toast
// once, a render error shows the error page, and the window buttons and the
// resizable rule reach the program. Screenshots of the title bar and the
// error page go to BRIVA_SHOTS_DIR (when set) for a check by eye.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { answerSessionWithUser, eventually, openWindowPage, startHarness } from './harness.mjs';

const SHOTS = process.env.BRIVA_SHOTS_DIR ?? '';
const VIEWPORT = { width: 1040, height: 680 };
// A fresh profile speaks English.
const ACTION_FAILED = "Couldn't complete the action. Please try again.";

async function shot(target, name) {
  if (SHOTS === '') return;
  mkdirSync(SHOTS, { recursive: true });
  await target.screenshot({ path: join(SHOTS, name) });
}

// Opens the home page in a context of its own; `prepare` runs before the
// page's scripts (addInitScript) and `theme` sets the emulated scheme.
async function openHome(harness, { prepare, theme = 'light' } = {}) {
  const context = await harness.browser.newContext({ viewport: VIEWPORT, colorScheme: theme });
  if (prepare) await context.addInitScript(prepare);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(harness.homeUrl, { waitUntil: 'load' });
  return { context, page, problems };
}

// The router reads the page's history while it renders; making that
// unreadable is a render error below the error boundary.
function breakHistory() {
  Object.defineProperty(History.prototype, 'state', {
    configurable: true,
    get() {
      throw new Error('history is unreadable');
    },
  });
}

const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains('dark'));
const toastTexts = (page) => page.$$eval('[data-sonner-toast]', (toasts) => toasts.map((toast) => toast.textContent));

describe('home window shell in Chromium', { timeout: 180_000 }, () => {
  let harness;

  before(async () => {
    harness = await startHarness();
  });

  after(async () => {
    await harness?.stop();
  });

  it('follows the system colour scheme while the preference is "system"', async () => {
    const home = await openHome(harness, { theme: 'light' });
    try {
      await home.page.waitForSelector('[data-screen="login"]');
      assert.equal(await isDark(home.page), false);
      await home.page.emulateMedia({ colorScheme: 'dark' });
      await eventually(() => isDark(home.page), { what: 'the dark class' });
      await home.page.emulateMedia({ colorScheme: 'light' });
      await eventually(async () => !(await isDark(home.page)), { what: 'the dark class to go' });
      assert.deepEqual(home.problems, []);
    } finally {
      await home.context.close();
    }
  });

  it('keeps the window at a fixed size while signed out, resizable once signed in', async () => {
    const anon = await openHome(harness);
    try {
      await anon.page.waitForSelector('[data-screen="login"]');
      await eventually(async () => (await harness.windowState('home'))?.resizable === false, { what: 'home not resizable' });
    } finally {
      await anon.context.close();
    }
    const signedIn = await openHome(harness, { prepare: answerSessionWithUser });
    try {
      await signedIn.page.waitForSelector('header');
      await eventually(async () => (await harness.windowState('home'))?.resizable === true, { what: 'home resizable' });
    } finally {
      await signedIn.context.close();
    }
  });

  it('shows the shortcut failure toast, replaced rather than stacked', async () => {
    const home = await openHome(harness);
    try {
      await home.page.waitForSelector('[data-screen="login"]');
      await eventually(async () => (await harness.windowState('home'))?.page_connected === true, { what: 'the page to connect' });
      // Sent until the page listens, then once more: still one toast.
      await eventually(
        async () => {
          await harness.control('/emit', { event: 'shortcut-action-error', payload: { action: 'help' } });
          return (await toastTexts(home.page)).length > 0;
        },
        { what: 'the toast' },
      );
      await harness.control('/emit', { event: 'shortcut-action-error', payload: { action: 'help' } });
      await new Promise((resolve) => setTimeout(resolve, 400));
      assert.deepEqual(await toastTexts(home.page), [ACTION_FAILED]);
      await shot(home.page, 'toast-light.png');
    } finally {
      await home.context.close();
    }
  });

  // The flag is set by the tray exit flow when it gives up after 35 s; the
  // control request runs that same give-up signal (the flag, the home
  // window, the event to every window).
  it('shows the "tray-exit-blocked" toast once for a tray exit that gave up', async () => {
    const home = await openHome(harness);
    try {
      await home.page.waitForSelector('[data-screen="login"]');
      await eventually(async () => (await harness.windowState('home'))?.page_connected === true, { what: 'the page to connect' });
      // Whether the event comes before or after the page listens, the page
      // takes the flag once: right after registering, or on the event.
      await harness.control('/tray-home-actions', { exit_blocked: true });
      await eventually(async () => (await toastTexts(home.page)).length > 0, { what: 'the toast' });
      // The flag was taken with the first call: a second event shows nothing new.
      await harness.control('/emit', { event: 'tray-home-actions' });
      await new Promise((resolve) => setTimeout(resolve, 400));
      assert.deepEqual(await toastTexts(home.page), [ACTION_FAILED]);
    } finally {
      await home.context.close();
    }
  });

  it('draws the title bar of a signed-in window and passes its buttons to the program', async () => {
    const home = await openHome(harness, { prepare: answerSessionWithUser });
    try {
      const header = await home.page.waitForSelector('header');
      await home.page.evaluate(() => document.fonts.ready);
      await shot(header, 'title-bar-light.png');
      await shot(home.page, 'home-light.png');
      await home.page.emulateMedia({ colorScheme: 'dark' });
      await eventually(() => isDark(home.page), { what: 'the dark class' });
      await shot(header, 'title-bar-dark.png');

      const maximized = (await harness.windowState('home')).maximized;
      await home.page.click('header button[aria-label="Maximize or restore window"]');
      await eventually(async () => (await harness.windowState('home')).maximized === !maximized, { what: 'the maximised state' });
      assert.deepEqual(home.problems, []);
    } finally {
      await home.context.close();
    }
  });

  it("opens the settings for the tray's Settings item", async () => {
    const home = await openHome(harness, { prepare: answerSessionWithUser });
    try {
      await home.page.waitForSelector('header');
      await harness.control('/tray/menu', { id: 'tray_settings' });
      await home.page.waitForSelector('[role="dialog"]');
      assert.deepEqual(home.problems, []);
    } finally {
      await home.context.close();
    }
  });

  it('shows the error page for a render error, and its button reloads the page', async () => {
    const home = await openHome(harness, { prepare: breakHistory });
    try {
      const alert = await home.page.waitForSelector('[data-render-error]');
      await home.page.evaluate(() => document.fonts.ready);
      assert.equal(await alert.$eval('h1', (node) => node.textContent), 'Something went wrong');
      assert.equal(
        await alert.$eval('p', (node) => node.textContent),
        'Loading error. Restart the app or click the button below.',
      );
      await shot(home.page, 'error-page.png');

      const reloaded = home.page.waitForEvent('load');
      await alert.$eval('button', (button) => button.click());
      await reloaded;
      await home.page.waitForSelector('[data-render-error]');
    } finally {
      await home.context.close();
    }
  });
});
