// The home page's start row in Chromium against the running program, signed
// in at the identity realm, with the fake backend refusing the meeting's
// creation: the refusal's text shows under the Start button and the profile
// picker without moving either of them. The page is photographed into
// BRIVA_SHOTS_DIR (when set) before and after.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, shot, signInAtRealm, startHarness } from './harness.mjs';

const VIEWPORT = { width: 1100, height: 820 };
// A fresh profile speaks English.
const PICKER = 'button[aria-haspopup="menu"][aria-label^="Meeting profile: "]';
// Long enough to be wider than the button and the picker together.
const REQUEST_ID = `req-${'7f3a9c2e'.repeat(8)}`;

const boxOf = async (locator) => {
  const { x, y, width, height } = await locator.boundingBox();
  return { x: Math.round(x), y: Math.round(y), width: Math.round(width), height: Math.round(height) };
};

describe('the start row of the home page', { timeout: 180_000 }, () => {
  let world;
  let context;
  let page;
  const problems = [];

  before(async () => {
    world = await startHarness({ signIn: true });
    context = await world.browser.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(world.homeUrl, { waitUntil: 'load' });
    await signInAtRealm(world, page);
  });

  after(async () => {
    await context?.close();
    await world?.stop();
  });

  it('shows a refused start under the Start button and the profile picker, which stay where they were', async () => {
    const start = page.locator('button[data-start-meeting]');
    const picker = page.locator(PICKER);
    await start.waitFor();
    await picker.waitFor();
    // The picker's width follows the profile's name: wait for it.
    await eventually(async () => !(await picker.getAttribute('aria-label')).includes('Loading'), { what: 'the active profile', timeoutMs: 60_000 });
    await page.evaluate(() => document.fonts.ready);
    const before = { start: await boxOf(start), picker: await boxOf(picker) };
    await shot(page, 'start-row-before.png');

    await world.backend('script', {
      method: 'POST',
      path: '/api/meetings',
      status: 500,
      times: 1,
      body: { detail: 'Internal Server Error', request_id: REQUEST_ID },
    });
    await start.click();
    const error = page.locator('[data-screen="meetings"] [role="alert"]').filter({ hasText: REQUEST_ID });
    await error.waitFor();
    await eventually(async () => (await start.textContent()) === 'Start', { what: 'the button back to Start' });
    await shot(page, 'start-row-error.png');

    const errorBox = await boxOf(error);
    assert.ok(errorBox.width > before.start.width + before.picker.width, `the error text is short: ${JSON.stringify(errorBox)}`);
    assert.deepEqual({ start: await boxOf(start), picker: await boxOf(picker) }, before);
    // Under both, starting at the button's left edge.
    assert.ok(errorBox.y >= before.start.y + before.start.height && errorBox.y >= before.picker.y + before.picker.height, JSON.stringify({ errorBox, before }));
    assert.equal(errorBox.x, before.start.x);
    assert.deepEqual(problems, []);
  });
});
