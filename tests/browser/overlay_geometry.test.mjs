// The overlay page moves and sizes its window through the program's native
// geometry commands: a meeting is bound and the overlay revealed (through
// the tray exit's reveal, the one path that reveals it without a meeting
// start), then the page's handles, header and keys act on the window model,
// which the control surface shows.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, shot, startHarness } from './harness.mjs';

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const WORK_AREA_TOP = 0;

describe('the overlay geometry in the page', { timeout: 180_000 }, () => {
  let harness;
  let page;
  let context;

  // A point of the header that is the header itself, not one of its controls.
  const emptyHeaderPoint = () =>
    page.evaluate(() => {
      const header = document.querySelector('[data-overlay-header]');
      const box = header.getBoundingClientRect();
      const y = Math.round(box.top + box.height / 2);
      for (let x = Math.round(box.right) - 20; x > box.left; x -= 10)
        if (document.elementFromPoint(x, y) === header) return { x, y };
      throw new Error('the header has no empty space');
    });

  const overlay = async () => {
    const state = await harness.windowState('main');
    return { x: state.x, y: state.y, width: state.width, height: state.height };
  };

  before(async () => {
    harness = await startHarness();
    await harness.control('/bind-meeting', { meetingId: MEETING });
    const mark = harness.outputMark();
    await harness.control('/tray/menu', { id: 'tray_quit' });
    await eventually(async () => (await harness.windowState('main'))?.visible === true, { what: 'the overlay to be revealed' });
    await eventually(async () => (await harness.control('/state')).probes?.overlay_placement?.parked === false, {
      what: 'the overlay to be placed',
    });
    // The reveal printed the overlay's address.
    ({ page, context } = await openWindowPage(harness, await harness.nextPrintedAddress('main', mark)));
    await page.waitForSelector('[data-resize-handle="S"]');
  });

  after(async () => {
    await context?.close();
    await harness?.stop();
  });

  it('places the overlay centred at the top on start and on a header double click', async () => {
    // The page places the window when it starts; a placement that lands
    // while the reveal still animates is dropped by design, so on a busy
    // machine the page is started again once the window stands still.
    for (let attempt = 1; ; attempt += 1) {
      try {
        await eventually(async () => (await overlay()).y === WORK_AREA_TOP + 12, { what: 'the start placement' });
        break;
      } catch (error) {
        if (attempt === 3) throw error;
        await page.reload({ waitUntil: 'load' });
        await page.waitForSelector('[data-resize-handle="S"]');
      }
    }
    const before = await overlay();
    assert.equal(before.x, Math.round((1920 - before.width) / 2));
    const point = await emptyHeaderPoint();
    await page.mouse.dblclick(point.x, point.y);
    await eventually(async () => (await overlay()).y === 12, { what: 'the double click placement' });
  });

  it('resizes with the S handle through coalesced geometry calls, clamped', async () => {
    const start = await overlay();
    const handle = await page.locator('[data-resize-handle="S"]').boundingBox();
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 10; step += 1) await page.mouse.move(x, y + step * 5);
    // A release before the program has begun the gesture sends nothing, by
    // design: on a busy machine the pointer stays down, nudged, until the
    // window follows.
    await eventually(async () => {
      await page.mouse.move(x, y + 49);
      await page.mouse.move(x, y + 50);
      return (await overlay()).height === start.height + 50;
    }, { what: 'the taller overlay during the drag' });
    await page.mouse.up();
    await eventually(async () => (await overlay()).height === start.height + 50, { what: 'the taller overlay' });
    assert.equal((await overlay()).width, start.width);

    // Far beyond the work area: the worker clamps it.
    await page.mouse.move(x, y);
    await page.mouse.down();
    await eventually(async () => {
      await page.mouse.move(x, y + 2999);
      await page.mouse.move(x, y + 3000);
      const now = await overlay();
      return now.y + now.height === 1040;
    }, { what: 'the clamped height during the drag' });
    await page.mouse.up();
    await eventually(async () => {
      const now = await overlay();
      return now.y + now.height === 1040;
    }, { what: 'the height clamped to the work area' });
  });

  it('answers Shift+ArrowRight on the focused E handle', async () => {
    const start = await overlay();
    await page.locator('[data-resize-handle="E"]').focus();
    await page.keyboard.press('Shift+ArrowRight');
    await eventually(async () => (await overlay()).width === start.width + 24, { what: 'the wider overlay' });
    await shot(page, 'overlay-focused-handle.png');
  });

  it('drags by the header along a scripted cursor path and snaps to the centre', async () => {
    const start = await overlay();
    const centre = Math.round((1920 - start.width) / 2);
    // Away from the centre, then back to 10 px from it.
    const path = [{ x: 500, y: 300 }, { x: 300, y: 340 }, { x: 500 + (centre + 10 - start.x), y: 360 }];
    await harness.control('/drag', { path });
    const point = await emptyHeaderPoint();
    await page.mouse.move(point.x, point.y);
    await page.mouse.down();
    await page.mouse.up();
    await eventually(async () => (await harness.control('/state')).native_drag.scripted === 0, { what: 'the move loop to run' });
    const moved = await overlay();
    assert.equal(moved.x, centre);
    assert.equal(moved.y, start.y + 60);
    assert.equal((await harness.control('/state')).native_drag.moves, 2);
  });
});
