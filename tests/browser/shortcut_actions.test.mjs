// Hotkey presses against the running program with a bound meeting and the
// overlay revealed: Control+Enter hides the overlay and the home window and
// brings both back while the user's application keeps the focus, Control+1
// reaches the overlay page as its action; and, with the program on the X11
// facilities of a private Xvfb, Control+ArrowRight held down by xdotool
// moves the overlay until it is released.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness, startXvfb } from './harness.mjs';

const MEETING = '5c2f0e9a-8b1d-4c3e-a7f6-1d2e3f4a5b6c';

const invokeIn = (page, command, args) =>
  page.evaluate(([name, payload]) => window.__BRIVA_BRIDGE__.primitives.invoke(name, payload), [command, args ?? {}]);

// Binds the meeting and reveals the overlay through the tray exit's reveal
// (it needs no meeting start), then waits until it stands in its place.
async function revealOverlayForMeeting(harness) {
  await harness.control('/bind-meeting', { meetingId: MEETING });
  await harness.control('/tray/menu', { id: 'tray_quit' });
  await eventually(async () => (await harness.control('/state')).probes?.overlay_placement?.parked === false, {
    what: 'the overlay to be placed',
  });
}

const onScreen = (window) => window.visible && !window.minimized && window.x + window.width > 0 && window.y + window.height > 0;

describe('hotkey presses with the simulated facility', { timeout: 180_000 }, () => {
  let harness;
  let overlay;
  let home;

  before(async () => {
    harness = await startHarness();
    home = await openWindowPage(harness, harness.homeUrl);
    const mark = harness.outputMark();
    await revealOverlayForMeeting(harness);
    // The reveal printed the overlay's address.
    overlay = await openWindowPage(harness, await harness.nextPrintedAddress('main', mark));
    await harness.control('/window', { label: 'home', action: 'show' });
    await harness.control('/focus', { external: 'meeting-app' });
    await eventually(async () => (await harness.control('/state')).global_hotkeys.registered.includes('Control+Digit1'), {
      what: 'the meeting hotkeys',
    });
  });

  after(async () => {
    await harness?.stop();
  });

  it('hands Control+1 to the overlay page as "help"', async () => {
    await overlay.page.evaluate(async () => {
      window.__actions = [];
      await window.__BRIVA_BRIDGE__.primitives.listen('shortcut-overlay-action', (event) => window.__actions.push(event.payload));
    });
    await harness.control('/shortcut', { accelerator: 'Control+Digit1' });
    const heard = await eventually(async () => (await overlay.page.evaluate(() => window.__actions))[0], { what: 'the overlay action' });
    assert.deepEqual(heard, { action: 'help', accelerated: false });
  });

  it('hides both windows on Control+Enter and brings them back, the user keeping the focus', async () => {
    const before = await harness.windowState('main');
    assert.ok(onScreen(before));
    assert.ok(onScreen(await harness.windowState('home')));

    await harness.control('/shortcut', { accelerator: 'Control+Enter' });
    await eventually(async () => (await harness.windowState('home')).visible === false, { what: 'home to hide' });
    await eventually(async () => !onScreen(await harness.windowState('main')), { what: 'the overlay to be parked' });
    let state = await harness.control('/state');
    assert.equal(state.focus_owner, 'external:meeting-app');
    assert.equal(state.probes.overlay_placement.parked, true);
    assert.deepEqual(state.global_hotkeys.registered, ['Control+Enter'], 'only the toggle stays');

    await harness.control('/shortcut', { accelerator: 'Control+Enter' });
    await eventually(async () => onScreen(await harness.windowState('home')), { what: 'home to come back' });
    const back = await eventually(async () => {
      const main = await harness.windowState('main');
      return onScreen(main) && main.x === before.x && main.y === before.y ? main : null;
    }, { what: 'the overlay back in its place' });
    assert.equal(back.width, before.width);
    state = await harness.control('/state');
    assert.equal(state.focus_owner, 'external:meeting-app');
    await eventually(async () => (await harness.control('/state')).global_hotkeys.registered.includes('Control+Digit1'), {
      what: 'the meeting hotkeys again',
    });
    assert.equal((await invokeIn(home.page, 'get_global_shortcuts')).toggle_overlay.active, true);
  });
});

describe('keyboard motion on the X11 facilities', { timeout: 180_000 }, () => {
  let xvfb;
  let harness;
  let home;

  const xdotool = (...args) => execFileSync('xdotool', args, { env: { PATH: '/usr/bin:/bin', DISPLAY: xvfb.display } });
  const overlayX = async () => (await harness.windowState('main')).x;

  before(async () => {
    xvfb = await startXvfb();
    harness = await startHarness({ env: { DISPLAY: xvfb.display, BRIVA_ASSISTANT_TEST_DESKTOP_KEYS: '1' } });
    home = await openWindowPage(harness, harness.homeUrl);
    await revealOverlayForMeeting(harness);
    await eventually(async () => (await invokeIn(home.page, 'get_global_shortcuts')).registrations.move_window.active === true, {
      what: 'the move hotkeys to be grabbed',
    });
  });

  after(async () => {
    if (xvfb) {
      try {
        xdotool('keyup', 'Control_L', 'Right');
      } catch {
        // the server is gone already
      }
    }
    await harness?.stop();
    xvfb?.stop();
  });

  it('moves the overlay while Control+ArrowRight is held and stops on release', async () => {
    const start = await overlayX();
    xdotool('keydown', 'Control_L', 'Right');
    // Beyond the 24 px of one press: the hold keeps it going.
    await eventually(async () => (await overlayX()) > start + 72, { what: 'the overlay to keep moving' });
    xdotool('keyup', 'Control_L', 'Right');
    // Presses the X server repeated before the release may still be on their
    // way through a loaded machine: the overlay has stopped once it stays put
    // for a second, and then it stays put.
    const settled = await eventually(async () => {
      const first = await overlayX();
      await new Promise((resolve) => setTimeout(resolve, 1_000));
      return (await overlayX()) === first ? first : null;
    }, { what: 'the overlay to stop' });
    await new Promise((resolve) => setTimeout(resolve, 1_000));
    assert.equal(await overlayX(), settled, 'nothing moves after the release');
    assert.ok(settled < 1920, 'still on the monitor');
  });
});
