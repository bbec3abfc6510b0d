// Quick settings through the page bridge of the running program: a fresh
// profile has none, a patch from the home window writes the file in its
// stored layout, and the change the patching page announces (as the UI's
// settings client does) reaches the other windows. The overlay page takes
// over the values an older version left in its local storage and writes
// them at once; here they are the defaults, so the layout stays the golden
// one.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { eventually, openWindowPage, startHarness } from './harness.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const settingsFile = (harness) => join(harness.dirs.config, 'com.brivaneth.briva-assistant', 'quick_settings.json');

describe('quick settings through the bridge', { timeout: 120_000 }, () => {
  let harness;
  let home;
  let overlay;

  before(async () => {
    harness = await startHarness({ quickSettings: null });
    home = await openWindowPage(harness, harness.homeUrl);
  });

  after(async () => {
    await harness?.stop();
  });

  it('is null on a fresh profile', async () => {
    const settings = await home.page.evaluate(() => window.__BRIVA_BRIDGE__.primitives.invoke('get_quick_settings'));
    assert.equal(settings, null);
  });

  it('patches from home, stores the golden layout and the announced change reaches the other windows', async () => {
    // A person sees the overlay only in a meeting, and there is none here:
    // it is shown as the desktop would show it and opened from the address
    // the program prints.
    overlay = await openWindowPage(harness, await harness.showWindow('main'), { storage: { 'briva-assistant.quick.screenshots': '1' } });
    await eventually(async () => existsSync(settingsFile(harness)), { what: "the overlay's take-over of its stored values" });
    await overlay.page.evaluate(async () => {
      window.__changes = [];
      await window.__BRIVA_BRIDGE__.primitives.listen('quick-settings-changed', (event) => window.__changes.push(event.payload));
    });
    const record = await home.page.evaluate(async () => {
      const { invoke, emit } = window.__BRIVA_BRIDGE__.primitives;
      const written = await invoke('patch_quick_settings', { patch: { ui_locale: 'de' } });
      await emit('quick-settings-changed', written);
      return written;
    });
    assert.equal(record.ui_locale, 'de');
    const golden = readFileSync(join(repo, 'tests', 'settings', 'golden', 'quick_settings_de.json'), 'utf8');
    assert.equal(readFileSync(settingsFile(harness), 'utf8'), golden);
    // The overlay's own take-over announces its write too, and may do so
    // after the listener is in place: look for the change home announced.
    const heard = await eventually(async () => {
      const changes = await overlay.page.evaluate(() => window.__changes);
      return changes.find((change) => change.ui_locale === 'de') ?? null;
    }, { what: "home's quick-settings-changed in the overlay" });
    assert.equal(heard.ui_locale, 'de');
  });

  it('refuses export settings from a window other than home', async () => {
    const error = await overlay.page.evaluate(() =>
      window.__BRIVA_BRIDGE__.primitives
        .invoke('patch_quick_settings', { patch: { markdown_export_enabled: true } })
        .then(() => 'resolved', (e) => e),
    );
    assert.equal(error, 'unauthorized: markdown export settings require home window');
  });
});
