// The meeting search palette in Chromium against the running program and the
// fake backend: "/" opens it, a found meeting opens its page and its query
// becomes a recent search, and with the fake backend gone the palette still
// shows its sections, the recent searches and the search error. The palette
// is photographed into BRIVA_SHOTS_DIR (when set).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, shot, signInAtRealm, startHarness } from './harness.mjs';

const VIEWPORT = { width: 1100, height: 820 };
const meetingId = (n) => `7a2b3c4d-5e6f-4a7b-8c9d-${String(n).padStart(12, '0')}`;
const RECENT_KEY = 'brivaneth-recent-searches';

describe('the meeting search palette', { timeout: 240_000 }, () => {
  let world;
  let context;
  let page;
  const problems = [];

  before(async () => {
    world = await startHarness({ signIn: true, quickSettings: { onboarding_completed: true, markdown_export_enabled: false } });
    const now = Date.now();
    const titles = ['Budget review', 'Hiring sync', 'Roadmap', 'Budget follow-up', 'Retro', 'Standup'];
    await world.backend('meeting-list', {
      meetings: titles.map((title, n) => ({
        id: meetingId(n),
        title,
        description: n === 0 ? 'Quarterly numbers' : undefined,
        status: 'finished',
        source: 'desktop',
        duration_sec: 600,
        started_at: new Date(now - (n + 1) * 3_600_000).toISOString(),
      })),
    });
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

  const palette = () => page.getByRole('dialog', { name: 'Search' });
  const groupHeadings = () => palette().locator('[cmdk-group-heading]').allTextContents();

  it('opens on "/", finds a meeting, opens it and remembers the query', async () => {
    await page.locator('[data-meeting-row]').first().waitFor();
    await page.evaluate(() => (document.activeElement instanceof HTMLElement ? document.activeElement.blur() : undefined));
    await page.keyboard.press('Slash');
    await palette().waitFor();
    const input = palette().getByPlaceholder('Search meetings and sections…');
    assert.equal(await input.inputValue(), '', 'the key that opened the palette is not typed into it');
    await eventually(async () => (await groupHeadings()).includes('Recent meetings'), { what: 'the recent meetings' });
    assert.deepEqual(await groupHeadings(), ['Quick actions', 'Recent meetings']);
    assert.equal(await palette().locator('[data-meeting-id]').count(), 5);
    await shot(page, 'search-palette.png');

    // The search waits 350 ms after the last key on the page's own clock,
    // held still while the keys go in: however slowly a busy machine types
    // them, only the whole query is searched, once the clock moves on.
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const searches = async () => (await world.backend(`requests?path=${encodeURIComponent('/api/meetings/search')}&bodies=0`)).map((r) => r.query.q);
    try {
      // Inside the palette "/" is a character of the query.
      await input.pressSequentially('bu/');
      assert.equal(await input.inputValue(), 'bu/');
      await input.fill('');
      await input.pressSequentially('Budget', { delay: 40 });
      await page.clock.runFor(350);
      await eventually(async () => (await searches()).length > 0, { what: 'the search' });
    } finally {
      await page.clock.resume();
    }
    const found = palette().locator(`[data-meeting-id="${meetingId(3)}"]`);
    await found.waitFor();
    assert.deepEqual(await groupHeadings(), ['Meetings']);
    assert.deepEqual(await searches(), ['budget'], 'one search, 350 ms after the last key');
    await shot(page, 'search-palette-results.png');
    await found.click();
    await eventually(async () => new URL(page.url()).hash === `#/meetings/${meetingId(3)}`, { what: 'the meeting page' });
    // The meeting's own screen is in before the next case presses "/": until
    // its code has loaded the list stays on show (it names the meeting too),
    // and the switch then replaces the title bar with a palette opened in it.
    await page.locator(`[data-screen="meeting-detail"][data-meeting-id="${meetingId(3)}"]`).getByText('Budget follow-up').first().waitFor();
    assert.equal(await palette().count(), 0);
    assert.deepEqual(JSON.parse(await page.evaluate((key) => window.localStorage.getItem(key), RECENT_KEY)), ['budget']);
  });

  it('with the fake backend gone still shows the sections, the recent searches and the search error', async () => {
    await world.stopBackend();
    await page.keyboard.press('Slash');
    await palette().waitFor();
    assert.equal(await palette().getByPlaceholder('Search meetings and sections…').inputValue(), '');
    assert.deepEqual(await groupHeadings(), ['Quick actions', 'Recent searches']);
    assert.deepEqual(await palette().locator('[cmdk-item]').allTextContents(), ['homeMeetings', 'settingsSettings', 'historybudget', 'delete_sweepClear history']);
    await palette().getByPlaceholder('Search meetings and sections…').fill('plan');
    await palette().getByText('Search failed: check your connection').waitFor();
    await shot(page, 'search-palette-offline.png');
    await page.keyboard.press('Escape');
    assert.equal(await palette().count(), 0);
    assert.deepEqual(problems, []);
  });
});
