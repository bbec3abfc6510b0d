// What the meeting tests share: the program signed in with the pulse server
// speaking on both channels, the home and overlay pages, and a record, kept
// inside a page, of every text a watched element shows.
import { eventually, signInAtRealm, startHarness } from './harness.mjs';
import { silence, speech, startPulse, tone } from './pulse.mjs';

export const RUSSIAN = { onboarding_completed: true, ui_locale: 'ru', ui_locale_initialized: true, ui_locale_policy_version: 2 };

// Speech, then silence long enough for the relay to confirm what it heard.
function speechLoop(pulse) {
  const spoken = speech(pulse.dir, 'Good morning everyone. Let us review the plan for the next release.');
  return Buffer.concat([spoken, silence(1500)]);
}
// About three minutes of the other side: a tone for 1.5 s, 1.5 s of quiet.
function otherSide() {
  const beat = Buffer.concat([tone(1500), silence(1500)]);
  return Buffer.concat(Array.from({ length: 60 }, () => beat));
}

// The program, signed in, with the home page open (its Start button
// watched) and the pulse server speaking; `env` adds to the program's and
// `quickSettings` replace the Russian ones.
export async function startWorld({ env = {}, quickSettings = RUSSIAN } = {}) {
  const world = {};
  try {
    await populateWorld(world, { env, quickSettings });
  } catch (error) {
    // What did start must not outlive the failed start: a sound server left
    // running keeps the test file from ending.
    await stopWorld(world);
    throw error;
  }
  return world;
}

async function populateWorld(world, { env, quickSettings }) {
  world.pulse = await startPulse();
  world.pulse.loop(speechLoop(world.pulse));
  world.harness = await startHarness({ quickSettings, signIn: true, env: { PULSE_SERVER: world.pulse.server, ...env } });
  for (const [channel, words] of [
    ['M', ['alpha', 'bravo', 'charlie']],
    ['K', ['one', 'two', 'three']],
  ])
    await world.harness.backend('stt/script', { channel, words });
  const context = await world.harness.browser.newContext({ viewport: { width: 1100, height: 820 } });
  await watchTexts(context, { start: '[data-start-meeting]' });
  world.home = await context.newPage();
  world.homeProblems = [];
  world.home.on('pageerror', (error) => world.homeProblems.push(error.message));
  await world.home.goto(world.harness.homeUrl, { waitUntil: 'load' });
  await signInAtRealm(world.harness, world.home, { menuLabel: 'Меню профиля' });
  world.player = world.pulse.play(otherSide());
}

export async function stopWorld(world) {
  await world?.harness?.stop();
  await world?.pulse?.stop();
}

// The overlay's page, as the program's "main" window, with its pill, banner,
// dialogs and the partial and confirmed texts of each channel watched. It is
// opened from the address the program prints after `mark` (a start or a
// resume prints it, and a person's browser gets it from the opener).
export async function openOverlay(harness, mark) {
  const context = await harness.browser.newContext({ viewport: { width: 560, height: 400 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await watchTexts(context, {
    pill: '[data-record-pill]',
    banner: '[data-error-banner]',
    dialog: '[role="dialog"]',
    partialM: '[data-channel="M"] [data-provisional]',
    partialK: '[data-channel="K"] [data-provisional]',
    confirmedM: '[data-channel="M"]:not(:has([data-provisional])) p',
    confirmedK: '[data-channel="K"]:not(:has([data-provisional])) p',
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(await harness.nextPrintedAddress('main', mark), { waitUntil: 'load' });
  await page.getByRole('tab', { name: 'Транскрипт' }).waitFor();
  await eventually(async () => (await harness.windowState('main'))?.page_connected === true, { what: 'the overlay to connect' });
  return { context, page, problems };
}

export const invoke = (page, cmd, args = {}) => page.evaluate(([name, payload]) => window.__BRIVA_BRIDGE__.invoke(name, payload), [cmd, args]);

// Records, inside a page, every text a watched element shows, in order, so
// a test sees states that last only a moment ("Начинаем…", "Запускаем", a
// partial line) without polling for them. A MutationObserver reads the
// watched elements after each change of the document; a change of text is
// appended to window.__seen as {key, text, at} (`at` from performance.now()).
// `watches` maps a key to a CSS selector; the texts of all matching
// elements are joined with " | ".
export async function watchTexts(context, watches) {
  await context.addInitScript((entries) => {
    const seen = [];
    const last = new Map();
    window.__seen = seen;
    // One instant per reading: what one change of the document showed
    // together carries the same time.
    const read = () => {
      const at = performance.now();
      for (const [key, selector] of entries) {
        const text = [...document.querySelectorAll(selector)].map((element) => element.textContent.trim()).join(' | ');
        if (last.get(key) === text) continue;
        last.set(key, text);
        seen.push({ key, text, at });
      }
    };
    const start = () => {
      read();
      new MutationObserver(read).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
    };
    if (document.documentElement) start();
    else document.addEventListener('DOMContentLoaded', start);
  }, Object.entries(watches));
}

// What the page recorded so far for `key`: [{text, at}].
export async function seenTexts(page, key) {
  return page.evaluate((wanted) => window.__seen.filter((entry) => entry.key === wanted), key);
}
