// The program's windows as native windows on a desktop of the test's own
// (Xvfb with openbox), checked through what X says about them: titles,
// layering, the focus, the real geometry after keyboard motion, window
// commands and a header drag by real input (xdotool), the taskbar hints of
// stealth mode, and a window closed through the window manager. The pages
// are reached through WebKitGTK's WebDriver, which the program allows only
// because the test asks for it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually } from './harness.mjs';
import { WebDriver, activeWindow, frameGeometry, netWmState, otherProgram, startDesktop, startNativeProgram, windowTitle, xrun } from './native_desktop.mjs';

const MEETING = '2d4f6a8c-1b3e-4d5f-8a7b-9c0d1e2f3a4b';
const MOVE_STEP = 24;
const RESIZE_STEP = 16;
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('native windows on an X desktop', { timeout: 240_000 }, () => {
  let desktop;
  let program;
  let driver;
  let other;
  const xdotool = (...args) => xrun(desktop.display, 'xdotool', args);
  const xid = async (label) => (await program.window(label)).native.xid;
  // The window as X has it, once it has stood still for a moment.
  const standing = (label) =>
    eventually(
      async () => {
        const first = frameGeometry(desktop.display, await xid(label));
        await settle(250);
        const second = frameGeometry(desktop.display, await xid(label));
        return JSON.stringify(first) === JSON.stringify(second) ? second : null;
      },
      { what: `the ${label} window to stand still` },
    );

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    program = await startNativeProgram(desktop, { env: { BRIVA_ASSISTANT_TEST_DESKTOP_KEYS: '1' } });
    driver = await WebDriver.attach(program.inspector);
  });

  after(async () => {
    try {
      if (desktop) xdotool('keyup', 'Control_L', 'Right', 'Alt_L');
    } catch {
      // the display is gone already
    }
    await driver?.stop();
    await other?.stop();
    await program?.stop();
    await desktop?.stop();
  });

  it('shows home as a desktop window with its title, and runs the hidden overlay\'s page', async () => {
    const home = await program.window('home');
    assert.equal(home.visible, true);
    assert.equal(windowTitle(desktop.display, home.native.xid), home.title);
    const main = await program.window('main');
    assert.equal(main.native.mapped, false, 'the overlay is not on the screen');
    await eventually(async () => (await program.window('main')).page_connected, { what: "the hidden overlay's page to connect" });
    await driver.use(main.url);
    assert.equal(await driver.execute('return document.visibilityState'), 'hidden');
    await driver.execute('window.__sameDocument = "main"');
    const state = await program.control('/state');
    assert.equal(state.presentation, 'native');
    assert.equal(state.opened_urls.length, 0, 'no window address went to the opener');
  });

  it('reveals the overlay above the other windows while another program keeps the focus', async () => {
    other = await otherProgram(desktop.display, 'meetingapp');
    other.focus();
    assert.equal(activeWindow(desktop.display), other.xid);
    await program.control('/bind-meeting', { meetingId: MEETING });
    await program.control('/tray/menu', { id: 'tray_quit' });
    await eventually(async () => (await program.control('/state')).probes?.overlay_placement?.parked === false, {
      what: 'the overlay to be placed',
    });
    const main = await eventually(async () => {
      const window = await program.window('main');
      return window.native.mapped && window;
    }, { what: 'the overlay on the desktop' });
    assert.equal(activeWindow(desktop.display), other.xid, 'the focus stayed where it was');
    // The exit's reveal put home away; shown again (as the desktop would), it stays below.
    await program.control('/window', { label: 'home', action: 'show' });
    await eventually(async () => (await program.window('home')).native.mapped, { what: 'home shown again' });
    assert.equal(activeWindow(desktop.display), other.xid, 'showing takes no focus either');
    assert.ok(netWmState(desktop.display, main.native.xid).includes('_NET_WM_STATE_ABOVE'));
    assert.ok(!netWmState(desktop.display, await xid('home')).includes('_NET_WM_STATE_ABOVE'));
    assert.equal(windowTitle(desktop.display, main.native.xid), main.title);
    // Undecorated, and on a visual with alpha for its transparency.
    assert.match(xrun(desktop.display, 'xprop', ['-id', String(main.native.xid), '_MOTIF_WM_HINTS']), /= 0x2, 0x0,/);
    assert.match(xrun(desktop.display, 'xwininfo', ['-id', String(main.native.xid)]), /Depth: 32/);
    // Shown, not loaded again: the same document, now visible.
    await driver.use(main.url);
    assert.equal(await driver.execute('return window.__sameDocument'), 'main');
    assert.equal(await driver.execute('return document.visibilityState'), 'visible');
    await driver.use((await program.window('home')).url);
    await eventually(async () => (await driver.invoke('get_global_shortcuts')).registrations.move_window.active === true, {
      what: 'the move hotkeys to be grabbed',
    });
  });

  it('moves and sizes the real window by keyboard motion and by the overlay window commands', async () => {
    const start = await standing('main');
    // A tap of the move hotkey, typed on the desktop: one step to the right.
    xdotool('key', '--clearmodifiers', 'ctrl+Right');
    await eventually(async () => frameGeometry(desktop.display, await xid('main')).x !== start.x, { what: 'the overlay to move' });
    const moved = await standing('main');
    assert.equal(moved.x - start.x, MOVE_STEP);
    assert.equal(moved.y, start.y);
    const model = await program.window('main');
    assert.deepEqual([model.x, model.y], [moved.x, moved.y], 'the model reads the window back where X has it');

    await driver.use(model.url);
    await driver.invoke('overlay_window_command', { action: 'move-down', accelerated: false });
    const lower = await standing('main');
    assert.deepEqual([lower.x, lower.y - moved.y], [moved.x, MOVE_STEP]);
    await driver.invoke('overlay_window_command', { action: 'resize-right', accelerated: false });
    const wider = await standing('main');
    assert.deepEqual([wider.width - lower.width, wider.height], [RESIZE_STEP, lower.height]);
    // Narrowed step by step, the overlay stops at its minimum width of 320.
    let width = wider.width;
    for (let step = 0; step < 30; step += 1) {
      await driver.invoke('overlay_window_command', { action: 'resize-left', accelerated: true });
      const now = (await standing('main')).width;
      if (now === width) break;
      width = now;
    }
    assert.deepEqual([width, (await standing('main')).height], [320, 400]);
  });

  it('follows a drag of its header to where the button is released, snapping to the centre near it', async () => {
    const main = await program.window('main');
    await driver.use(main.url);
    // A point of the header that is the header itself, not one of its controls.
    const point = await driver.execute(`
      const header = document.querySelector('[data-overlay-header]');
      const box = header.getBoundingClientRect();
      const y = Math.round(box.top + box.height / 2);
      for (let x = Math.round(box.right) - 20; x > box.left; x -= 10)
        if (document.elementFromPoint(x, y) === header) return { x, y };
      return null;`);
    assert.ok(point, 'the header has an empty spot');
    // Presses the header and moves the pointer past the page's 4 px
    // threshold; once the window manager has the window, takes it (dx, dy)
    // further in steps and lets go.
    const drag = async (dx, dy) => {
      const from = await standing('main');
      const x = from.clientX + point.x + 6;
      const y = from.clientY + point.y;
      xdotool('mousemove', String(x - 6), String(y));
      xdotool('mousedown', '1');
      xdotool('mousemove', String(x), String(y));
      await eventually(async () => ((await program.control('/state')).native_drag.callbacks.main ?? []).length > 0, {
        what: 'the drag to start',
      });
      for (let step = 1; step <= 8; step += 1) {
        xdotool('mousemove', String(Math.round(x + (dx * step) / 8)), String(Math.round(y + (dy * step) / 8)));
        await settle(60);
      }
      await settle(200);
      xdotool('mouseup', '1');
      await eventually(async () => Object.keys((await program.control('/state')).native_drag.callbacks).length === 0, {
        what: 'the drag to end',
      });
      return from;
    };
    // Far from the centre: it lands where the pointer took it, counted from
    // the press or from the threshold, as the window manager takes it.
    const before = await drag(150, 40);
    const landed = await standing('main');
    assert.ok(landed.x - before.x >= 150 && landed.x - before.x <= 156, `moved ${landed.x - before.x} px`);
    assert.equal(landed.y - before.y, 40);
    // Released 4 to 10 px right of the centred place: it snaps to the centre.
    const centre = (desktop.width - landed.width) / 2;
    await drag(Math.round(centre) + 4 - landed.x, 0);
    await eventually(async () => frameGeometry(desktop.display, await xid('main')).x === Math.round(centre), {
      what: 'the overlay to snap to the centre',
    });
    const model = await program.window('main');
    assert.equal(model.x, Math.round(centre));
  });

  it('takes the windows off the taskbar in stealth mode and puts them back', async () => {
    await driver.use((await program.window('home')).url);
    const skips = async (label) => netWmState(desktop.display, await xid(label)).includes('_NET_WM_STATE_SKIP_TASKBAR');
    await driver.invoke('set_stealth_mode', { enabled: false });
    await eventually(async () => !(await skips('home')) && !(await skips('main')), { what: 'both windows on the taskbar' });
    await driver.invoke('set_stealth_mode', { enabled: true });
    await eventually(async () => (await skips('home')) && (await skips('main')), { what: 'both windows off the taskbar' });
    assert.ok(netWmState(desktop.display, await xid('home')).includes('_NET_WM_STATE_SKIP_PAGER'));
  });

  it('hides home when the window manager closes it, and a second launch shows it again with its page still running', async () => {
    const home = await program.window('home');
    await driver.use(home.url);
    await driver.execute('window.__sameDocument = "home"');
    xdotool('windowactivate', '--sync', String(home.native.xid));
    xdotool('key', 'alt+F4');
    await eventually(async () => (await program.window('home')).visible === false, { what: 'home to count as hidden' });
    assert.equal((await program.window('home')).native.mapped, false);
    assert.equal(await program.launchAgain(), 0, 'the second launch hands over and ends');
    await eventually(async () => (await program.window('home')).native.mapped === true, { what: 'home back on the desktop' });
    await driver.use(home.url);
    assert.equal(await driver.execute('return window.__sameDocument'), 'home');
  });
});
