// The sign-in screen's notices in Chromium against the running program: the
// program opens no browser under the test control surface, so while a
// sign-in waits the screen says the address is on the program's console;
// with the fake backend gone, the screen says the backend cannot be reached
// and names its address. Screenshots go to BRIVA_SHOTS_DIR (when set).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { aroundBridgeInvoke, eventually, shot, startHarness } from './harness.mjs';

const VIEWPORT = { width: 1040, height: 680 };
// A fresh profile speaks English.
const ON_CONSOLE = "The browser won't open by itself: the sign-in address is printed in the program's console. Open it in a browser.";
const unreachable = (url) => `The Brivaneth server can't be reached at ${url}. Check your network connection and try signing in again.`;

describe('the notices of the sign-in screen', { timeout: 180_000 }, () => {
  let world;

  before(async () => {
    world = await startHarness({ signIn: true });
  });

  after(async () => {
    await world?.stop();
  });

  // Counts the page's own backend checks in window.__backendChecks.
  const countBackendChecks = aroundBridgeInvoke((invoke, cmd, args) => {
    if (cmd === 'plugin:app|backend_status') window.__backendChecks = (window.__backendChecks ?? 0) + 1;
    return invoke(cmd, args);
  });


  async function openHome() {
    const context = await world.browser.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
    await context.addInitScript(countBackendChecks);
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(world.homeUrl, { waitUntil: 'load' });
    await page.waitForSelector('[data-screen="login"] button[data-sign-in]');
    return { context, page, problems };
  }

  const status = (page) => page.evaluate(() => window.__BRIVA_BRIDGE__.invoke('plugin:app|backend_status'));
  const checks = (page) => page.evaluate(() => window.__backendChecks ?? 0);

  it('says while the sign-in waits that its address is on the console', async () => {
    const { context, page, problems } = await openHome();
    try {
      assert.deepEqual(await status(page), { url: world.backendUrl, reachable: true });
      assert.equal(await page.locator('[data-address-on-console]').count(), 0);
      await page.locator('[data-screen="login"] button[data-sign-in]').click();
      await page.waitForSelector('[data-screen="login"] button[data-sign-in][disabled]');
      assert.equal(await page.locator('[data-address-on-console] span:not([aria-hidden])').textContent(), ON_CONSOLE);
      assert.equal(await page.locator('[data-backend-unreachable]').count(), 0);
      await shot(page, 'sign-in-address-on-console.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('names the backend that cannot be reached, and still says so after Sign in', async () => {
    await world.stopBackend();
    const { context, page, problems } = await openHome();
    try {
      const notice = page.locator('[data-backend-unreachable] span:not([aria-hidden])');
      await notice.waitFor();
      assert.equal(await notice.textContent(), unreachable(world.backendUrl));
      const before = await checks(page);
      await page.locator('[data-screen="login"] button[data-sign-in]').click();
      await page.waitForSelector('[data-screen="login"] button[data-sign-in][disabled]');
      assert.equal(await checks(page), before + 1);
      // Still gone: the notice stays.
      assert.equal((await status(page)).reachable, false);
      assert.equal(await notice.textContent(), unreachable(world.backendUrl));
      await shot(page, 'sign-in-backend-unreachable.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
