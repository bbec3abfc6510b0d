// The pages' side of the global shortcuts against the running program with
// the simulated hotkey facility, signed in at the fake realm and in a meeting
// started from the home window: the overlay runs a quick action the program sends it, arms the
// cancel hotkey only while an answer streams and stops the answer with the
// cancel binding; the home window's shortcut page records a combination (the
// program's hotkeys withdrawn meanwhile), saves it, and words a combination
// another program holds. With BRIVA_SHOTS_DIR set, the page is photographed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, shot } from './harness.mjs';
import { openOverlay, RUSSIAN as MEETING_RUSSIAN, startWorld, stopWorld } from './meeting_world.mjs';

const RUSSIAN = { ...MEETING_RUSSIAN, screenshots_master: false };
const FULL_CONTEXT = '/api/coach/full-context';
const sse = (text) => `data: ${text}\n\n`;

describe('shortcuts in the pages', { timeout: 180_000 }, () => {
  let world;
  let harness;
  let home;
  let overlay;
  const registered = async () => (await harness.control('/state')).global_hotkeys.registered;
  const coachRequests = async () => harness.backend(`requests?path=${encodeURIComponent(FULL_CONTEXT)}`);
  const overlayAction = (action) => harness.control('/emit', { target: 'main', event: 'shortcut-overlay-action', payload: { action, accelerated: false } });
  const items = () => overlay.page.locator('[data-chat-item]');
  const row = (action) => home.locator(`[data-shortcut-row="${action}"]`);
  const recorder = (action) => row(action).locator('button[data-shortcut-recorder]');

  before(async () => {
    world = await startWorld({ quickSettings: RUSSIAN });
    harness = world.harness;
    home = world.home;
    // A meeting started as a person starts one; the start's reveal prints
    // the overlay's address.
    const mark = harness.outputMark();
    await home.getByRole('button', { name: 'Начать', exact: true }).click();
    overlay = await openOverlay(harness, mark);
    await home.getByRole('button', { name: 'Идёт встреча' }).waitFor();
    await overlay.page.setViewportSize({ width: 560, height: 640 });
    await overlay.page.getByRole('tab', { name: 'Чат' }).click();
  });

  after(async () => {
    await stopWorld(world);
  });

  it('shows the notice of a failed action, and runs "Помощь" on Control+1', async () => {
    // Sent again until the page listens; the notice only shows again.
    await eventually(
      async () => {
        await harness.control('/emit', { target: 'main', event: 'shortcut-action-error', payload: { action: 'quick_help', error: 'shortcut_action_failed' } });
        return (await overlay.page.locator('[data-shortcut-notice]').count()) > 0;
      },
      { what: 'the notice' },
    );
    assert.match(await overlay.page.locator('[data-shortcut-notice]').textContent(), /Не удалось выполнить действие\. Повторите попытку\./);

    // The real press: Control+1 through the simulated hotkey facility.
    await eventually(async () => (await registered()).includes('Control+Digit1'), { what: 'the meeting hotkeys' });
    const before = (await coachRequests()).length;
    await harness.control('/shortcut', { accelerator: 'Control+Digit1' });
    await items().last().getByText('Привет, мир').waitFor();
    const sent = (await coachRequests()).slice(before);
    assert.equal(sent.length, 1);
    assert.equal(JSON.parse(sent[0].body).button, 'help');
    assert.deepEqual(overlay.problems, []);
  });

  it('arms the cancel hotkey while an answer streams and stops the answer with the cancel binding', async () => {
    await harness.backend('script', {
      method: 'POST',
      path: FULL_CONTEXT,
      times: 1,
      headers: { 'content-type': 'text/event-stream', 'x-assistant-context-contract': 'full-v1' },
      stream: [{ write: sse('Начало ответа.') }, { wait_ms: 20_000 }, { write: sse(' Конец ответа.') }, { write: 'event: done\ndata: \n\n' }],
    });
    await overlayAction('say');
    const item = items().last();
    await item.getByText('Начало ответа.').waitFor();
    await eventually(async () => (await registered()).includes('Escape'), { what: 'the cancel hotkey armed' });

    // The cancel binding pressed as a global hotkey, not in the page.
    await harness.control('/shortcut', { accelerator: 'Escape' });
    await eventually(async () => !(await registered()).includes('Escape'), { what: 'the cancel hotkey disarmed' });
    await eventually(async () => (await item.locator('.answer-word').count()) === 0, { what: 'the answer to stop streaming' });
    assert.equal(await item.getByText('Конец ответа.').count(), 0);
    // The partial answer stays; a second cancel has nothing left to stop.
    await overlayAction('cancel');
    await item.getByText('Начало ответа.').waitFor();
  });

  it('records a combination on the shortcut page while the hotkeys are withdrawn, and saves it', async () => {
    await eventually(
      async () => {
        await harness.control('/emit', { target: 'home', event: 'open-settings', payload: 'shortcuts' });
        return (await home.locator('[data-shortcut-settings]').count()) > 0;
      },
      { what: 'the shortcut page' },
    );
    await shot(home, 'shortcut-settings.png');
    // The program suspends its hotkeys for a recording window in front.
    await harness.control('/focus', { window: 'home' });
    await recorder('move_window').click();
    await eventually(async () => (await recorder('move_window').getAttribute('data-recording')) === 'true', { what: 'recording' });
    assert.deepEqual(await registered(), []);
    await home.keyboard.down('Control');
    await home.keyboard.down('Shift');
    await home.keyboard.press('ArrowLeft');
    await home.keyboard.up('Shift');
    await home.keyboard.up('Control');
    assert.equal(await recorder('move_window').textContent(), 'Ctrl + Shift + стрелки');
    assert.equal(await row('move_window').locator('[data-row-status]').textContent(), 'Изменение не сохранено');
    await eventually(async () => (await registered()).includes('Control+Enter'), { what: 'the hotkeys back after recording' });

    // Shift is the accelerate modifier and may not be part of the move
    // binding itself: the modifier row takes the Windows key instead.
    await home.locator('button[data-save-shortcuts]').click();
    await home.locator('[data-page-error]').getByText('Модификатор ускорения уже входит в сочетание управления окном').waitFor();
    await recorder('accelerate_window').click();
    await eventually(async () => (await recorder('accelerate_window').getAttribute('data-recording')) === 'true', { what: 'recording the modifier' });
    await home.keyboard.down('Meta');
    await home.keyboard.up('Meta');
    assert.equal(await recorder('accelerate_window').textContent(), 'Cmd + сочетание');
    await home.locator('button[data-save-shortcuts]').click();
    await home.getByText('Горячие клавиши сохранены').waitFor();
    const state = await home.evaluate(() => window.__BRIVA_BRIDGE__.primitives.invoke('get_global_shortcuts'));
    assert.equal(state.settings.move_window.accelerator, 'CommandOrControl+Shift+ArrowUp');
    assert.equal(state.settings.accelerate_window.accelerator, 'Command');
    assert.equal(await home.locator('[data-page-error]').count(), 0);
    assert.equal(await row('move_window').locator('[data-row-status]').count(), 0);
    await shot(home, 'shortcut-settings-saved.png');
  });

  it('words a combination another program holds with the combination in brackets', async () => {
    const record = async (action, key) => {
      await recorder(action).click();
      await eventually(async () => (await recorder(action).getAttribute('data-recording')) === 'true', { what: `recording on ${action}` });
      await home.keyboard.press(key);
    };
    await record('quick_help', 'Control+KeyH');
    await home.locator('button[data-save-shortcuts]').click();
    await eventually(async () => (await row('quick_help').locator('[data-row-status]').count()) === 0, { what: 'the first save' });

    await harness.control('/hotkeys', { accelerator: 'CommandOrControl+Digit1', held_elsewhere: true });
    await record('quick_help', 'Control+Digit1');
    assert.equal(await recorder('quick_help').textContent(), 'Ctrl + 1');
    await home.locator('button[data-save-shortcuts]').click();
    const alert = home.locator('[data-page-error]');
    await alert.waitFor();
    assert.equal(await alert.textContent(), 'Сочетание занято другим приложением (Ctrl + 1)');
    assert.equal(await alert.getAttribute('role'), 'alert');
    await shot(home, 'shortcut-settings-refused.png');
  });
});
