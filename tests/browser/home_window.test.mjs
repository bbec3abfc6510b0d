// The overlay page asks for the home window through a bridge command; the
// home window comes back while the user's application keeps the focus until
// the final step, and the overlay stays above it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness } from './harness.mjs';

describe('home window from the overlay page', { timeout: 120_000 }, () => {
  let harness;
  let overlay;

  before(async () => {
    harness = await startHarness();
    // A person sees the overlay only in a meeting, and there is none here:
    // it is shown as the desktop would show it and opened from the address
    // the program prints.
    overlay = await openWindowPage(harness, await harness.showWindow('main'));
    await eventually(async () => (await harness.windowState('home'))?.visible === true, { what: 'the home window at start' });
    // The start-up's home job focuses home after showing it; a focus landing
    // later would stand in the history the test reads.
    await eventually(async () => (await harness.control('/state')).focus_owner === 'window:home', { what: 'the start-up focus on home' });
  });

  after(async () => {
    await harness?.stop();
  });

  it('shows home again without taking the focus before the end', async () => {
    await harness.control('/window', { label: 'home', action: 'hide' });
    await harness.control('/focus', { external: 'meeting-app' });
    assert.equal((await harness.windowState('home')).visible, false);

    const reply = await overlay.page.evaluate(() => window.__BRIVA_BRIDGE__.primitives.invoke('show_home_window'));
    assert.equal(reply, null);

    // The focus is the reveal's last step, after the window is shown: the
    // state is read once it has come, not as soon as home is visible.
    await eventually(async () => (await harness.control('/state')).focus_owner === 'window:home', { what: 'the final focus on home' });
    const state = await harness.control('/state');
    assert.equal(state.windows.find((window) => window.label === 'home')?.visible, true);
    const history = state.focus_history;
    assert.equal(history.at(-2), 'external:meeting-app');
    assert.equal(history.at(-1), 'window:home');
    assert.equal(state.z_order[0], 'main');
  });
});
