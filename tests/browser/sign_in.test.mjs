// Sign-in from the home window in Chromium, against the running program and
// a real OpenID Connect provider (local-stack/identity-realm.mjs), which
// also plays the maker's web site. The program opens nothing itself: with
// the test control token it records the browser address it would open, and
// the test opens that address in a second Chromium page, where the realm
// signs the test account in by itself. Tokens go to a Secret Service of the
// test's own (a private D-Bus with gnome-keyring). Screenshots of the
// sign-in screen go to BRIVA_SHOTS_DIR (when set).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, launcherTarget, shot, startHarness } from './harness.mjs';

const VIEWPORT = { width: 1040, height: 680 };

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

// The background effect draws a few frames before a screenshot.
const EFFECT_DRAWN = { settleMs: 600 };

// The sign-in addresses opened so far, each through its launcher page.
const loginUrls = async (world) =>
  (await world.control('/state')).opened_urls
    .map(launcherTarget)
    .filter((url) => url?.startsWith(`${world.realm.website}/login?desktop=1&`));

describe('sign-in from the home window in Chromium', { timeout: 180_000 }, () => {
  let world;

  // A fresh profile; software WebGL, so the screenshots show the background effect.
  before(async () => {
    world = await startHarness({ signIn: true, quickSettings: null, browserArgs: ['--enable-unsafe-swiftshader'] });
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
        await shot(home.page, `sign-in-${theme}.png`, EFFECT_DRAWN);
        assert.deepEqual(home.problems, []);
      } finally {
        await home.context.close();
      }
    }
  });

  // The overlay's size is the smallest the window gets: the panel scrolls
  // by the wheel, from its first line to its last.
  it('scrolls the sign-in panel at 560 x 400, German texts included', async () => {
    const home = await openHome(world);
    try {
      await home.page.setViewportSize({ width: 560, height: 400 });
      const panel = home.page.getByRole('region', { name: 'Sign in to Brivaneth' });
      await panel.waitFor();
      await home.page.getByLabel('Interface language').selectOption('de');
      const germanPanel = home.page.getByRole('region', { name: 'Bei Brivaneth anmelden' });
      await germanPanel.waitFor();
      const first = germanPanel.locator('p').first();
      const last = germanPanel.locator('button').last();
      const box = await germanPanel.boundingBox();
      await home.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const inView = async (locator) => {
        const { y, height } = await locator.boundingBox();
        return y >= 0 && y + height <= 400;
      };
      await home.page.mouse.wheel(0, 2000);
      await eventually(() => inView(last), { what: 'the last line of the panel scrolled into view' });
      await shot(home.page, 'sign-in-560-de-end.png', EFFECT_DRAWN);
      await home.page.mouse.wheel(0, -2000);
      await eventually(() => inView(first), { what: 'the first line of the panel scrolled into view' });
      assert.deepEqual(home.problems, []);
    } finally {
      // Later tests expect English.
      await home.page.locator('[data-screen="login"] select').first().selectOption('en');
      await home.page.getByRole('region', { name: 'Sign in to Brivaneth' }).waitFor();
      await home.context.close();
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

      await home.page.waitForSelector('header button[aria-label*="Ada Example"]');
      assert.equal(await home.page.$('[data-screen="login"]'), null);
      const session = await home.page.evaluate(() => window.__BRIVA_BRIDGE__.invoke('auth_session'));
      assert.equal(session?.sub, 'user-a');
      assert.equal(session?.name, 'Ada Example');
      assert.deepEqual(home.problems, []);
      await shot(home.page, 'signed-in-light.png', EFFECT_DRAWN);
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
