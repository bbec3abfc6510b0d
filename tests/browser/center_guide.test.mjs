// The running program builds the centre guide once the overlay-motion worker
// starts: a hidden, click-through window whose page draws the dashed line
// under the program's security policy without a script. The held keys of the
// simulated key state are set through the control surface.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness } from './harness.mjs';

describe('the centre guide window', { timeout: 120_000 }, () => {
  let harness;

  before(async () => {
    harness = await startHarness();
  });

  after(async () => {
    await harness?.stop();
  });

  it('exists hidden and click-through, and shows its page', async () => {
    const guide = await eventually(async () => harness.windowState('center-guide'), { what: 'the centre guide window' });
    assert.equal(guide.url, 'center-guide.html');
    assert.equal(guide.visible, false);
    assert.equal(guide.ignore_cursor_events, true);
    assert.equal(guide.focusable, false);
    assert.equal(guide.title, '');

    const opened = await openWindowPage(harness, guide.page_url);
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
