// Global shortcuts against the running program with the simulated hotkey
// facility: the home page reads and changes the table, both pages hear of
// a change, only the toggle is registered while no meeting is bound (and
// hides and brings back the home window), the named actions join it while
// a bound meeting's overlay is shown, and
// minimising home works once the toggle can bring it back.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness } from './harness.mjs';

const MEETING = '6f1d2c3b-4a5e-4f60-8b7c-9d0e1f2a3b4c';
const ACTIONS = [
  'toggle_overlay', 'quick_help', 'quick_say', 'quick_questions', 'quick_recap', 'open_shortcuts',
  'cancel_response', 'move_window', 'resize_window', 'accelerate_window', 'change_monitor', 'reset_window',
];

describe('global shortcuts from the pages', { timeout: 120_000 }, () => {
  let harness;
  let home;
  let overlay;

  const invokeIn = (page, command, args) =>
    page.page.evaluate(([name, payload]) => window.__BRIVA_BRIDGE__.primitives.invoke(name, payload).then((v) => ({ v }), (e) => ({ e })), [
      command,
      args ?? {},
    ]);
  const listenIn = (page, event) =>
    page.page.evaluate(async (name) => {
      window.__heard ??= {};
      window.__heard[name] = [];
      await window.__BRIVA_BRIDGE__.primitives.listen(name, (e) => window.__heard[name].push(e.payload));
    }, event);
  const heardIn = (page, event) => page.page.evaluate((name) => window.__heard?.[name] ?? [], event);
  const registered = async () => (await harness.control('/state')).global_hotkeys.registered;

  before(async () => {
    harness = await startHarness();
    home = await openWindowPage(harness, harness.homeUrl);
    // The page of the hidden overlay, which no person has open without a
    // meeting: the checks below need the overlay hidden until the bound
    // meeting's own reveal, and a show would change the registrations.
    const mainUrl = await eventually(async () => (await harness.windowState('main'))?.page_url, { what: 'the overlay URL' });
    overlay = await openWindowPage(harness, mainUrl);
    await eventually(async () => (await harness.windowState('home'))?.page_connected === true, { what: 'the home page to connect' });
    await eventually(async () => (await harness.windowState('main'))?.page_connected === true, { what: 'the overlay page to connect' });
  });

  after(async () => {
    await harness?.stop();
  });

  it('answers the twelve actions in table order with revision 1', async () => {
    const { v: state, e } = await invokeIn(home, 'get_global_shortcuts');
    assert.equal(e, undefined);
    assert.deepEqual(Object.keys(state), ['settings', 'toggle_overlay', 'registrations', 'revision', 'migration_warning']);
    assert.deepEqual(Object.keys(state.settings), ACTIONS);
    assert.equal(state.settings.quick_help.accelerator, 'CommandOrControl+Digit1');
    assert.equal(state.revision, 1);
    assert.equal(state.migration_warning, null);
    assert.equal(state.toggle_overlay.active, true);
    assert.deepEqual(Object.keys(state.registrations).sort(), [...ACTIONS].sort());
    assert.equal(state.registrations.quick_help.suspended, true);
  });

  it('registers only the toggle while no meeting is bound', async () => {
    const hotkeys = await eventually(async () => {
      const now = await registered();
      return now.includes('Control+Enter') ? now : null;
    }, { what: 'the toggle to be registered' });
    assert.deepEqual(hotkeys, ['Control+Enter']);
    const refused = await harness.control('/shortcut', { accelerator: 'Control+Digit1' }).then(() => 'delivered', (e) => String(e));
    assert.match(refused, /hotkey is not registered/);
    // The toggle hides the shown home window; the next press brings it back.
    const homeVisible = async () => (await harness.windowState('home'))?.visible;
    await eventually(async () => (await homeVisible()) === true, { what: 'the home window' });
    await harness.control('/shortcut', { accelerator: 'CommandOrControl+Enter', state: 'pressed' });
    await eventually(async () => (await homeVisible()) === false, { what: 'the toggle to hide home' });
    await harness.control('/shortcut', { accelerator: 'CommandOrControl+Enter', state: 'pressed' });
    await eventually(async () => (await homeVisible()) === true, { what: 'the toggle to bring home back' });
  });

  it('tells both pages of an accepted change from home', async () => {
    for (const page of [home, overlay]) {
      await listenIn(page, 'shortcut-settings-changed');
      await listenIn(page, 'shortcut-status-changed');
    }
    const { v: state, e } = await invokeIn(home, 'set_global_shortcuts', {
      settings: { quick_help: { accelerator: 'CommandOrControl+KeyH' } },
      expectedRevision: 1,
    });
    assert.equal(e, undefined);
    assert.equal(state.revision, 2);
    assert.equal(state.settings.quick_help.accelerator, 'CommandOrControl+KeyH');
    for (const page of [home, overlay]) {
      const changed = await eventually(async () => (await heardIn(page, 'shortcut-settings-changed')).at(-1), { what: 'the table event' });
      assert.equal(changed.quick_help.accelerator, 'CommandOrControl+KeyH');
      assert.deepEqual(Object.keys(changed), ACTIONS);
      const status = await eventually(async () => (await heardIn(page, 'shortcut-status-changed')).at(-1), { what: 'the status event' });
      assert.equal(status.revision, 2);
    }
    const stale = await invokeIn(home, 'set_global_shortcuts', { settings: {}, expectedRevision: 1 });
    assert.equal(stale.e, 'shortcut_settings_changed');
    const fromOverlay = await invokeIn(overlay, 'set_global_shortcuts', { settings: {}, expectedRevision: 2 });
    assert.equal(fromOverlay.e, 'home window only');
  });

  it('registers the named hotkeys only while a bound meeting has its overlay shown, the toggle always', async () => {
    const { v: state } = await invokeIn(home, 'get_global_shortcuts');
    const hotkey = (action) => state.settings[action].accelerator.replace('CommandOrControl+', 'Control+');
    const named = ['quick_help', 'quick_say', 'quick_questions', 'quick_recap'].map(hotkey);
    const toggleOnly = async () => {
      const now = await registered();
      return now.length === 1 && now[0] === 'Control+Enter';
    };
    assert.ok(await toggleOnly(), 'no meeting yet');

    await harness.control('/bind-meeting', { meetingId: MEETING });
    const { e } = await invokeIn(home, 'return_to_active_meeting');
    assert.equal(e, undefined);
    await eventually(async () => (await harness.windowState('main'))?.visible === true, { what: 'the overlay revealed' });
    const live = await eventually(async () => {
      const now = await registered();
      return named.every((text) => now.includes(text)) ? now : null;
    }, { what: 'the named hotkeys registered' });
    assert.ok(live.includes('Control+Enter'), live.join(', '));
    const { v: status } = await invokeIn(home, 'get_global_shortcuts');
    for (const action of ['quick_help', 'quick_say', 'quick_questions', 'quick_recap']) assert.equal(status.registrations[action].suspended, false, action);

    // The overlay hidden again: only the toggle stays, the meeting still bound.
    assert.equal((await invokeIn(overlay, 'close_overlay_window')).e, undefined);
    await eventually(toggleOnly, { what: 'the named hotkeys withdrawn' });
    assert.equal((await invokeIn(home, 'current_meeting_id')).v, MEETING);
  });

  it('minimises home in stealth mode once the toggle is registered', async () => {
    await eventually(async () => (await harness.windowState('home'))?.visible === true, { what: 'the home window' });
    const { v, e } = await invokeIn(home, 'home_minimize');
    assert.equal(e, undefined);
    assert.equal(v, null);
    await eventually(async () => (await harness.windowState('home'))?.minimized === true, { what: 'home to be minimised' });
  });
});
