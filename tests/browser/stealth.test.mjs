// Stealth mode from the overlay page: both pages hear "stealth-changed", the
// window model shows the exclusion, the tool-window style, the taskbar and
// the tray following the mode; and the coach screenshot of the program
// running under a private Xvfb is a JPEG of that screen.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness, startXvfb } from './harness.mjs';

const invokeIn = (page, command, args) =>
  page.evaluate(([name, payload]) => window.__BRIVA_BRIDGE__.primitives.invoke(name, payload), [command, args]);

async function hearStealth(page) {
  await page.evaluate(async () => {
    window.__stealth = [];
    await window.__BRIVA_BRIDGE__.primitives.listen('stealth-changed', (event) => window.__stealth.push(event.payload));
  });
}

describe('stealth mode and the coach screenshot', { timeout: 180_000 }, () => {
  let xvfb;
  let harness;
  let overlay;
  let home;

  before(async () => {
    xvfb = await startXvfb();
    harness = await startHarness({ env: { DISPLAY: xvfb.display } });
    await eventually(async () => (await harness.windowState('home'))?.visible === true, { what: 'the home window at start' });
    // A person sees the overlay only in a meeting, and there is none here:
    // it is shown as the desktop would show it and opened from the address
    // the program prints.
    overlay = await openWindowPage(harness, await harness.showWindow('main'));
    home = await openWindowPage(harness, harness.homeUrl);
    await hearStealth(overlay.page);
    await hearStealth(home.page);
  });

  after(async () => {
    await harness?.stop();
    xvfb?.stop();
  });

  it('turns stealth off and on from the overlay page, heard by both pages', async () => {
    // Affinity, the style bit, the taskbar and the tray of each mode.
    const expected = { false: [0, 0x40000, false, true], true: [0x11, 0x80, true, false] };
    for (const enabled of [false, true]) {
      assert.equal(await invokeIn(overlay.page, 'set_stealth_mode', { enabled }), null);
      const state = await harness.control('/state');
      const [affinity, style, skipTaskbar, trayVisible] = expected[enabled];
      for (const label of ['main', 'home']) {
        const window = state.windows.find((w) => w.label === label);
        assert.deepEqual([window.display_affinity, window.ex_style & 0x40080, window.skip_taskbar], [affinity, style, skipTaskbar], label);
      }
      assert.equal(state.trays.find((t) => t.id === 'briva-tray').visible, trayVisible);
    }
    assert.equal(await invokeIn(home.page, 'get_stealth_mode'), true);

    for (const page of [overlay.page, home.page]) {
      const heard = await eventually(
        async () => {
          const got = await page.evaluate(() => window.__stealth);
          return got.length >= 2 ? got : null;
        },
        { what: 'stealth-changed in both pages' },
      );
      assert.deepEqual(heard, [false, true]);
    }
  });

  it('answers the screenshot with a JPEG of the Xvfb screen', async () => {
    const text = await invokeIn(overlay.page, 'capture_screen_base64');
    const jpeg = Buffer.from(text, 'base64');
    assert.equal(jpeg.toString('base64'), text, 'plain base64 without line breaks');
    assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    // The start-of-frame segment holds the picture's size.
    const sof = jpeg.indexOf(Buffer.from([0xff, 0xc0]));
    assert.ok(sof > 0, 'a baseline frame');
    assert.equal(jpeg.readUInt16BE(sof + 5), 864);
    assert.equal(jpeg.readUInt16BE(sof + 7), 1536);
    // The picture's size in the overlay's own decoder.
    const size = await overlay.page.evaluate(async (data) => {
      const image = new Image();
      image.src = `data:image/jpeg;base64,${data}`;
      await image.decode();
      return [image.naturalWidth, image.naturalHeight];
    }, text);
    assert.deepEqual(size, [1536, 864]);
    const state = await harness.control('/state');
    assert.equal(state.windows.find((w) => w.label === 'main').display_affinity, 0x11, 'stealth, still on, is kept after the release');
  });
});
