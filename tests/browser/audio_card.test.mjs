// The audio card of the settings dialog against the running program and a
// private PulseAudio server: while the microphone check runs, the card's
// meter lights up when the pipe microphone hears a tone and goes dark when
// it hears silence; the stop button ends the check.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answerSessionWithUser, eventually, shot, startHarness } from './harness.mjs';
import { SILENCE, TONE, startPulse } from './pulse.mjs';

const litBars = (meter) => meter.locator('span[data-lit="true"]').count();

describe('the audio card in Chromium', { timeout: 120_000 }, () => {
  let pulse;
  let harness;
  let page;
  let card;
  const problems = [];

  before(async () => {
    pulse = await startPulse();
    harness = await startHarness({ env: { PULSE_SERVER: pulse.server } });
    const context = await harness.browser.newContext({ viewport: { width: 1100, height: 820 } });
    await context.addInitScript(answerSessionWithUser);
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(harness.homeUrl, { waitUntil: 'load' });
    await eventually(async () => (await harness.windowState('home'))?.page_connected, { what: 'the home page to connect' });
    await eventually(async () => {
      await harness.control('/emit', { target: 'home', event: 'open-settings', payload: 'general' });
      return page.getByRole('dialog').isVisible();
    }, { what: 'the settings dialog' });
    card = page.getByRole('dialog').locator('section', { has: page.getByRole('heading', { name: 'Sound', exact: true }) });
    await card.waitFor();
    // A listener of our own records what the program sends the page.
    await page.evaluate(async () => {
      window.__levels = [];
      await window.__BRIVA_BRIDGE__.primitives.listen('audio-test-level', (record) => window.__levels.push(record.payload));
    });
  });

  after(async () => {
    await harness?.stop();
    await pulse?.stop();
  });

  it('the meter lights with a tone, darkens with silence, and the check stops', async () => {
    const meter = card.getByTestId('level-meter');
    const bars = meter.locator('span');
    pulse.feeding = TONE;
    await card.getByRole('button', { name: 'Test the microphone' }).click();
    await meter.waitFor();
    assert.equal(await bars.count(), 14);
    await card.getByText('Speak into the microphone; the bars show the recording level.').waitFor();

    await eventually(async () => (await litBars(meter)) > 0, { what: 'lit bars while the tone plays' });
    const loud = await page.evaluate(() => window.__levels.filter((p) => p.kind === 'mic' && !p.done).map((p) => p.level));
    assert.ok(loud.some((level) => level > 0.5), `mic levels reaching the page: ${JSON.stringify(loud)}`);

    // The meter follows the microphone: silence puts every bar out again.
    pulse.feeding = SILENCE;
    await eventually(async () => (await litBars(meter)) === 0, { what: 'dark bars in silence' });
    pulse.feeding = TONE;
    await eventually(async () => (await litBars(meter)) > 0, { what: 'lit bars when the tone returns' });

    await card.getByRole('button', { name: 'Stop the test' }).click();
    await card.getByRole('button', { name: 'Test the microphone' }).waitFor();
    await meter.waitFor({ state: 'detached' });
    // No more level events once the check is stopped (a late tick or the
    // closing one may still be on its way at first).
    await page.waitForTimeout(400);
    const settled = await page.evaluate(() => window.__levels.length);
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => window.__levels.length), settled, 'level events after the stop');
    assert.deepEqual(problems, []);
  });

  // The overlay's size is the smallest the window gets.
  it('keeps its selects inside the card at a 560 x 400 window', async () => {
    await page.setViewportSize({ width: 560, height: 400 });
    try {
      const selects = card.getByRole('combobox');
      await eventually(async () => (await selects.count()) >= 2, { what: 'the device selects' });
      const cardBox = await card.boundingBox();
      assert.ok(cardBox.x >= 0 && cardBox.x + cardBox.width <= 560, `card from ${cardBox.x} to ${cardBox.x + cardBox.width}`);
      for (const select of await selects.all()) {
        const box = await select.boundingBox();
        const name = await select.getAttribute('aria-label');
        assert.ok(box.x >= cardBox.x && box.x + box.width <= cardBox.x + cardBox.width, `${name}: from ${box.x} to ${box.x + box.width}`);
      }
      await card.scrollIntoViewIfNeeded();
      await shot(page, 'audio-card-560.png');
      assert.deepEqual(problems, []);
    } finally {
      await page.setViewportSize({ width: 1100, height: 820 });
    }
  });
});
