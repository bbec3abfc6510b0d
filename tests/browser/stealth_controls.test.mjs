// The stealth controls of the pages against the running program: switching
// in the overlay's quick settings shows in the home title bar and the
// settings row without a reload (and back from the title bar), and with
// stealth on and the return shortcut held by another program, minimising
// home keeps the window and says why; once the shortcut is back, the hint
// tells how to return. With BRIVA_SHOTS_DIR set, both stealth states and the
// hint are photographed there for a check by eye.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answerSessionWithUser, eventually, openWindowPage, shot, startHarness } from './harness.mjs';

const RUSSIAN = { onboarding_completed: true, ui_locale: 'ru', ui_locale_initialized: true, ui_locale_policy_version: 2 };
const UNAVAILABLE = 'Окно нельзя скрыть: сочетание возврата недоступно. Проверьте горячие клавиши в настройках.';

describe('the stealth controls in the pages', { timeout: 180_000 }, () => {
  let harness;
  let home;
  let overlay;

  const invokeIn = (page, command, args) =>
    page.evaluate(([name, payload]) => window.__BRIVA_BRIDGE__.primitives.invoke(name, payload), [command, args ?? {}]);
  const headerSwitch = () => home.locator('header [data-stealth-switch]');
  const settingsDialog = () => home.getByRole('dialog');
  const settingsSwitch = () => settingsDialog().getByRole('switch', { name: 'Невидимка', exact: true });
  const overlaySwitch = () => overlay.page.getByRole('switch', { name: 'Невидимка', exact: true });
  const checkedIs = async (locator, value) =>
    eventually(async () => (await locator().getAttribute('aria-checked')) === String(value), { what: `aria-checked=${value}` });
  const toggleActive = async () => (await invokeIn(home, 'get_global_shortcuts')).toggle_overlay.active;
  // A context report makes the shortcut worker register again; "capture"
  // withdraws every hotkey, "normal" asks for the toggle once more.
  const reregisterToggle = async () => {
    await harness.control('/focus', { window: 'home' });
    await invokeIn(home, 'set_shortcut_context', { context: 'capture', reducedMotion: false });
    await invokeIn(home, 'set_shortcut_context', { context: 'normal', reducedMotion: false });
  };

  before(async () => {
    harness = await startHarness({ quickSettings: RUSSIAN });
    const context = await harness.browser.newContext({ viewport: { width: 1100, height: 760 }, colorScheme: 'light' });
    // The title bar shows for a signed-in user.
    await context.addInitScript(answerSessionWithUser);
    home = await context.newPage();
    await home.goto(harness.homeUrl, { waitUntil: 'load' });
    // A person sees the overlay only in a meeting, and there is none here:
    // it is shown as the desktop would show it and opened from the address
    // the program prints.
    overlay = await openWindowPage(harness, await harness.showWindow('main'));
    await overlay.page.setViewportSize({ width: 560, height: 640 });
    await eventually(async () => (await harness.windowState('home'))?.page_connected === true, { what: 'the home page to connect' });
    await eventually(async () => (await harness.windowState('main'))?.page_connected === true, { what: 'the overlay to connect' });
    await headerSwitch().waitFor();
    await eventually(
      async () => {
        await harness.control('/emit', { target: 'home', event: 'open-settings', payload: 'general' });
        return settingsDialog().isVisible();
      },
      { what: 'the settings dialog' },
    );
    await settingsSwitch().scrollIntoViewIfNeeded();
    await overlay.page.getByRole('tab', { name: 'Чат' }).click();
    await overlay.page.getByRole('button', { name: 'Быстрые настройки' }).click();
  });

  after(async () => {
    await harness?.stop();
  });

  // This build's windows are browser tabs: the controls say that stealth is
  // only remembered here.
  it('shows stealth on everywhere on a fresh profile, with what it does on this system', async () => {
    for (const control of [headerSwitch, settingsSwitch, overlaySwitch]) await checkedIs(control, true);
    const limitedLabel = 'Невидимка: На этой системе окна видны при демонстрации экрана';
    await eventually(async () => (await headerSwitch().getAttribute('aria-label')) === limitedLabel, { what: 'the title bar switch of this system' });
    assert.equal(
      await headerSwitch().getAttribute('title'),
      'Режим запоминается, но на этой системе окна приложения остаются видны при демонстрации экрана и на записи.',
    );
    await settingsDialog()
      .getByText('Режим включён, но на этой системе окна приложения остаются видны при демонстрации экрана и на записи.')
      .waitFor();
    await overlay.page.locator('[data-switch-row="stealth"]').getByText('На этой системе окна не скрываются').waitFor();
    await shot(home, 'stealth-on-home.png');
    await shot(overlay.page, 'stealth-on-overlay.png');
  });

  it('switching in the overlay shows in the title bar and the settings row without a reload', async () => {
    const homeNavigations = await home.evaluate(() => performance.getEntriesByType('navigation').length);
    await overlaySwitch().click();
    await checkedIs(overlaySwitch, false);
    await checkedIs(headerSwitch, false);
    await checkedIs(settingsSwitch, false);
    await settingsDialog().getByText('Сейчас ассистент виден при демонстрации экрана.').waitFor();
    assert.equal(await invokeIn(home, 'get_stealth_mode'), false);
    const main = await harness.windowState('main');
    assert.equal(main.display_affinity, 0, 'the overlay is no longer kept out of captures');
    assert.equal(await home.evaluate(() => performance.getEntriesByType('navigation').length), homeNavigations);
    await shot(home, 'stealth-off-home.png');
    await shot(overlay.page, 'stealth-off-overlay.png');
  });

  it('switching in the title bar shows in the overlay and the settings row', async () => {
    await home.keyboard.press('Escape');
    await settingsDialog().waitFor({ state: 'hidden' });
    await shot(home, 'stealth-off-title-bar.png');
    await headerSwitch().click();
    await checkedIs(headerSwitch, true);
    await checkedIs(overlaySwitch, true);
    assert.equal(await invokeIn(overlay.page, 'get_stealth_mode'), true);
    await harness.control('/emit', { target: 'home', event: 'open-settings', payload: 'general' });
    await checkedIs(settingsSwitch, true);
    await home.keyboard.press('Escape');
    await settingsDialog().waitFor({ state: 'hidden' });
  });

  it('with stealth on and the return shortcut held elsewhere, minimising keeps home and says why', async () => {
    await harness.control('/hotkeys', { accelerator: 'CommandOrControl+Enter', held_elsewhere: true });
    await reregisterToggle();
    await eventually(async () => (await toggleActive()) === false, { what: 'the toggle to be unavailable' });
    await home.getByRole('button', { name: 'Свернуть окно' }).click();
    await home.getByText(UNAVAILABLE).waitFor();
    assert.equal(await home.getByRole('dialog').count(), 0, 'no hint without a way back');
    const window = await harness.windowState('home');
    assert.equal(window.minimized, false);
    assert.equal(window.visible, true);
  });

  it('with the shortcut back, the hint names it and "Свернуть" minimises home', async () => {
    await harness.control('/hotkeys', { accelerator: 'CommandOrControl+Enter', held_elsewhere: false });
    await reregisterToggle();
    await eventually(async () => (await toggleActive()) === true, { what: 'the toggle to be registered again' });
    await home.getByRole('button', { name: 'Свернуть окно' }).click();
    const hint = home.getByRole('dialog', { name: 'Как вернуть окно' });
    await hint.waitFor();
    assert.equal(await hint.locator('strong').textContent(), 'Ctrl + Enter');
    await shot(home, 'stealth-hide-hint.png');
    await hint.getByRole('checkbox', { name: 'Больше не показывать' }).check();
    await hint.getByRole('button', { name: 'Свернуть', exact: true }).click();
    await eventually(async () => (await harness.windowState('home'))?.minimized === true, { what: 'home to be minimised' });
    // The page hears the answer after the program has minimised the window.
    await hint.waitFor({ state: 'hidden' });
    assert.equal(await home.evaluate(() => window.localStorage.getItem('briva-assistant.stealth-hide-hint-dismissed')), '1');
    assert.deepEqual(overlay.problems, []);
  });
});
