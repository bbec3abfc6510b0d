// A whole meeting inside the native windows, on a desktop of the test's own
// (Xvfb with openbox): signed in against the local stack, Start pressed on
// home, the overlay comes up by itself above the other windows, a line of
// the fake relay's words shows in it, the meeting is ended there and stands
// in home's history list. Buttons are clicked by real input (xdotool) and
// the pages read through WebKitGTK's WebDriver (the program allows it
// because the test asks); the sign-in page opens in the person's browser,
// here a headless Chromium, as the program hands it to the opener.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, launcherTarget } from './harness.mjs';
import { WebDriver, clickOnScreen, netWmState, signInFromHome, startDesktop, startNativeProgram } from './native_desktop.mjs';
import { silence, speech, startPulse } from './pulse.mjs';

// What the local stack's relay says for any sound.
const RELAY_WORDS = ['hello', 'from', 'the', 'relay'];

describe('a whole meeting in the native windows', { timeout: 240_000 }, () => {
  let desktop;
  let pulse;
  let program;
  let driver;

  const xpath = async (expression) => {
    const found = await driver.call('POST', '/elements', { using: 'xpath', value: expression });
    return found.map((element) => Object.values(element)[0]);
  };

  before(async () => {
    desktop = await startDesktop({ width: 1280, height: 800 });
    pulse = await startPulse();
    pulse.loop(Buffer.concat([speech(pulse.dir, 'Good morning everyone. Let us review the plan for the next release.'), silence(1500)]));
    program = await startNativeProgram(desktop, { signIn: true, env: { PULSE_SERVER: pulse.server } });
    driver = await WebDriver.attach(program.inspector);
  });

  after(async () => {
    await driver?.stop();
    await program?.stop();
    await pulse?.stop();
    await desktop?.stop();
  });

  it('signs in from the home window, the realm opening in the person\'s browser', async () => {
    await driver.use((await program.window('home')).url);
    await signInFromHome(desktop.display, program, driver);
  });

  it('starts on home: the overlay comes up by itself above the others and shows the relay\'s words', async () => {
    const home = await program.window('home');
    assert.equal((await program.window('main')).native.mapped, false);
    await clickOnScreen(desktop.display, driver, home.native.xid, 'button[data-start-meeting]');
    const main = await eventually(async () => {
      const window = await program.window('main');
      return window.visible && window.native.mapped && window;
    }, { what: 'the overlay on the desktop', timeoutMs: 60_000 });
    assert.ok(netWmState(desktop.display, main.native.xid).includes('_NET_WM_STATE_ABOVE'));
    const opened = (await program.control('/state')).opened_urls.map((url) => launcherTarget(url) ?? url);
    assert.deepEqual(opened.filter((url) => !url.startsWith(program.realm.website)), [], 'no page of the program went to a browser');

    await driver.use(main.url);
    await eventually(async () => {
      const lines = await driver.execute(`
        return [...document.querySelectorAll('[data-line-id][data-channel="M"]')]
          .filter((line) => line.querySelector('[data-provisional]') === null)
          .map((line) => line.textContent);`);
      return lines.some((text) => RELAY_WORDS.every((word) => text.includes(word)));
    }, { what: "a confirmed line of the relay's words", timeoutMs: 60_000 });
  });

  it('ends the meeting in the overlay, which then stands in home\'s history list', async () => {
    const main = await program.window('main');
    await clickOnScreen(desktop.display, driver, main.native.xid, 'button[aria-label="End meeting"]');
    await clickOnScreen(desktop.display, driver, main.native.xid, '//*[@role="alertdialog"]//button[normalize-space(.)="End"]');
    await driver.use((await program.window('home')).url);
    const rows = await eventually(async () => {
      const found = await xpath('//*[@data-meeting-row]');
      return found.length > 0 && found;
    }, { what: 'the meeting in the history list', timeoutMs: 60_000 });
    assert.equal(rows.length, 1);
    const id = await driver.call('GET', `/element/${rows[0]}/attribute/data-meeting-row`);
    assert.match(id, /^[0-9a-f-]{36}$/);
  });
});
