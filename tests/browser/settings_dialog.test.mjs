// The settings dialog of the home window against the running program:
// choosing another interface language re-renders the pages in it, stores
// `ui_locale` and relabels the tray; the theme choice applies at once.
// With BRIVA_SETTINGS_SHOTS set to a folder, the dialog is photographed there
// in the light and the dark theme.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { answerSessionWithUser, eventually, openWindowPage, startHarness } from './harness.mjs';

const settingsFile = (harness) => join(harness.dirs.config, 'com.brivaneth.briva-assistant', 'quick_settings.json');
const storedSettings = (harness) => {
  try {
    return JSON.parse(readFileSync(settingsFile(harness), 'utf8'));
  } catch {
    return null;
  }
};
const trayLabels = async (harness) => {
  const state = await harness.control('/state');
  return (state.trays[0]?.menu ?? []).map((item) => item.text).filter((text) => text !== undefined); // separators have none
};

async function openSignedInHome(harness) {
  const context = await harness.browser.newContext({ viewport: { width: 1100, height: 820 }, colorScheme: 'light' });
  await context.addInitScript(answerSessionWithUser);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(harness.homeUrl, { waitUntil: 'load' });
  return { context, page, problems };
}

describe('the settings dialog', { timeout: 120_000 }, () => {
  let harness;
  let home;
  let overlay;
  let dialog;

  before(async () => {
    harness = await startHarness();
    home = await openSignedInHome(harness);
    // A person sees the overlay only in a meeting, and there is none here:
    // it is shown as the desktop would show it and opened from the address
    // the program prints.
    overlay = await openWindowPage(harness, await harness.showWindow('main'));
    await eventually(async () => (await harness.windowState('home'))?.page_connected, { what: 'the home page to connect' });
    // The way the overlay and the tray open it.
    await eventually(async () => {
      await harness.control('/emit', { target: 'home', event: 'open-settings', payload: 'general' });
      return home.page.getByRole('dialog').isVisible();
    }, { what: 'the settings dialog' });
    dialog = home.page.getByRole('dialog');
  });

  after(async () => {
    await harness?.stop();
  });

  it('opens on the general section in the stored language (English on a fresh profile)', async () => {
    await dialog.getByRole('heading', { name: 'General' }).waitFor();
    // Cards of other features may sit between these; the order holds.
    const ours = ['Application', 'Languages', 'Advanced'];
    const titles = await dialog.locator('section h3').allTextContents();
    assert.deepEqual(titles.filter((title) => ours.includes(title)), ours);
    assert.equal(home.problems.length, 0, home.problems.join('\n'));
  });

  it('switching the interface language re-renders the pages, stores it and relabels the tray', async () => {
    assert.equal((await trayLabels(harness))[0], 'Open');
    await dialog.getByLabel('Interface language').selectOption('de');
    await dialog.getByRole('heading', { name: 'Allgemein' }).waitFor();
    assert.equal(await home.page.evaluate(() => document.documentElement.lang), 'de');
    await eventually(() => storedSettings(harness)?.ui_locale === 'de', { what: 'ui_locale in the settings file' });
    const labels = await eventually(async () => {
      const texts = await trayLabels(harness);
      return texts[0] === 'Öffnen' ? texts : null;
    }, { what: 'German tray labels' });
    assert.deepEqual(labels, ['Öffnen', 'Meeting starten', 'Einstellungen', 'Beenden']);
    // The overlay hears the change the home window announced.
    await eventually(async () => (await overlay.page.evaluate(() => document.documentElement.lang)) === 'de', {
      what: 'the overlay in German',
    });
  });

  it('applies and stores the theme, light and dark', async () => {
    await dialog.getByLabel('Sprache der Oberfläche').selectOption('ru');
    await dialog.getByRole('heading', { name: 'Основные' }).waitFor();
    const shots = process.env.BRIVA_SETTINGS_SHOTS;
    if (shots) mkdirSync(shots, { recursive: true });
    for (const theme of ['light', 'dark']) {
      await dialog.getByLabel('Тема', { exact: true }).selectOption(theme);
      await eventually(() => storedSettings(harness)?.theme === theme, { what: `theme ${theme} stored` });
      const dark = await home.page.evaluate(() => document.documentElement.classList.contains('dark'));
      assert.equal(dark, theme === 'dark');
      if (shots) {
        await home.page.waitForTimeout(400); // the saved-setting toast settles
        await home.page.screenshot({ path: join(shots, `settings-${theme}.png`) });
        const scrollTo = (end) =>
          dialog.evaluate((element, toEnd) => {
            const column = element.querySelector('.overflow-y-auto');
            if (column) column.scrollTop = toEnd ? column.scrollHeight : 0;
          }, end);
        await scrollTo(true);
        await home.page.screenshot({ path: join(shots, `settings-${theme}-advanced.png`) });
        await scrollTo(false);
      }
    }
  });
});
