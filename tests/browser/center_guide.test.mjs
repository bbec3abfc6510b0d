// The running program builds the centre guide once the overlay-motion worker
// starts: a hidden, click-through window. With a meeting bound and the
// overlay brought back to it from home, holding Control+ArrowRight moves the
// overlay across the middle of the screen, which flashes the guide; its page
// (opened from the address the program prints as it shows it) draws the
// dashed line under the program's security policy without a script. The
// held keys of the simulated key state are set through the control surface.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness } from './harness.mjs';

const MEETING = '2d7e9a41-6b3c-4f0e-9a8d-1c5b7e3f9a20';

describe('the centre guide window', { timeout: 120_000 }, () => {
  let harness;
  let home;

  before(async () => {
    harness = await startHarness();
    home = await openWindowPage(harness, harness.homeUrl);
    // Home done starting (nobody is signed in: its sign-in screen). Its
    // start-up sets the shortcuts again, which ends a held key's motion.
    await home.page.locator('[data-screen="login"]').waitFor();
  });

  after(async () => {
    await harness?.stop();
  });

  it('exists hidden and click-through, flashes as the overlay crosses the middle, and shows its page', async () => {
    const guide = await eventually(async () => harness.windowState('center-guide'), { what: 'the centre guide window' });
    assert.equal(guide.url, 'center-guide.html');
    assert.equal(guide.visible, false);
    assert.equal(guide.ignore_cursor_events, true);
    assert.equal(guide.focusable, false);
    assert.equal(guide.title, '');

    await harness.control('/bind-meeting', { meetingId: MEETING });
    await home.page.evaluate(() => window.__BRIVA_BRIDGE__.primitives.invoke('return_to_active_meeting'));
    await eventually(async () => (await harness.control('/state')).probes?.overlay_placement?.parked === false, { what: 'the overlay placed' });
    await eventually(async () => (await harness.control('/state')).global_hotkeys.registered.includes('Control+ArrowRight'), {
      what: 'the move hotkeys',
    });
    // Control+ArrowRight held: the overlay travels from the left edge across
    // the middle, where the guide flashes.
    const main = await harness.windowState('main');
    const desk = (await harness.control('/state')).desk;
    const monitor = desk.monitors[desk.primary];
    assert.ok(main.x + main.width / 2 < monitor.x + monitor.width / 2, `the overlay starts left of the middle: ${JSON.stringify(main)}`);
    const mark = harness.outputMark();
    await harness.control('/keys', { held: ['Control', 'ArrowRight'] });
    await harness.control('/shortcut', { accelerator: 'Control+ArrowRight', state: 'pressed' });
    let url;
    try {
      url = await harness.nextPrintedAddress('center-guide', mark, { timeoutMs: 60_000 });
    } finally {
      await harness.control('/keys', { held: [] });
      await harness.control('/shortcut', { accelerator: 'Control+ArrowRight', state: 'released' });
    }
    // A flash: hidden again by itself.
    await eventually(async () => (await harness.windowState('center-guide')).visible === false, { what: 'the guide hidden again' });

    const opened = await openWindowPage(harness, url);
    assert.equal(opened.response.status(), 200);
    const drawn = await opened.page.evaluate(() => ({
      scripts: document.scripts.length,
      hidden: document.body.getAttribute('aria-hidden'),
      lines: document.querySelectorAll('svg line').length,
      dash: document.querySelector('svg line')?.getAttribute('stroke-dasharray'),
      pointer: getComputedStyle(document.body).pointerEvents,
    }));
    assert.deepEqual(drawn, { scripts: 0, hidden: 'true', lines: 1, dash: '6 5', pointer: 'none' });
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  it('reports the keys the control surface holds', async () => {
    assert.deepEqual(await harness.control('/keys', { held: ['Control', 'ArrowRight'] }), { held: ['Control', 'ArrowRight'] });
    assert.deepEqual((await harness.control('/state')).held_keys, ['Control', 'ArrowRight']);
    await harness.control('/keys', { held: [] });
    assert.deepEqual((await harness.control('/state')).held_keys, []);
  });
});
