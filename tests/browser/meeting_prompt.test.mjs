// The meeting prompt's page in Chromium against the running program: its
// texts, the countdown bar running down, Escape dismissing, and the preview
// mode that calls nothing. The page is served under the home window's
// token here, so the program refuses the prompt's commands: what matters is
// which commands the page sends.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, shot, startHarness } from './harness.mjs';

const PROMPT_COMMANDS = new Set(['accept_meeting_prompt', 'dismiss_meeting_prompt']);

// Opens the page and records the commands it sends over the bridge.
async function openPrompt(harness, query, { reducedMotion = 'no-preference' } = {}) {
  const url = harness.homeUrl.replace(/home\.html.*$/, `meeting-prompt.html${query}`);
  // The window's own size.
  const context = await harness.browser.newContext({ viewport: { width: 548, height: 72 }, reducedMotion });
  const page = await context.newPage();
  const sent = [];
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  page.on('websocket', (socket) => {
    socket.on('framesent', (frame) => {
      try {
        const parsed = JSON.parse(String(frame.payload));
        if (parsed.kind === 'invoke') sent.push(parsed.cmd);
      } catch {
        // not a bridge frame
      }
    });
  });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(url, { waitUntil: 'load' });
  return { context, page, sent, consoleErrors, problems };
}

describe('the meeting prompt page', { timeout: 120_000 }, () => {
  let harness;

  before(async () => {
    harness = await startHarness();
  });

  after(async () => {
    await harness?.stop();
  });

  it('shows its texts, runs its countdown down and dismisses on Escape', async () => {
    const prompt = await openPrompt(harness, '?theme=dark');
    const { page } = prompt;
    await page.getByText('It looks like a meeting has started').waitFor();
    await page.getByText('Turn on the assistant to record the meeting?').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await shot(page, 'meeting-prompt-dark.png');

    const bar = page.getByTestId('meeting-prompt-countdown');
    const width = async () => (await bar.boundingBox()).width;
    const first = await eventually(async () => {
      const w = await width();
      return w > 0 ? w : null;
    }, { what: 'the countdown bar' });
    await page.waitForTimeout(1000);
    const later = await width();
    assert.ok(later < first, `the bar narrows: ${first} then ${later}`);

    await page.keyboard.press('Escape');
    await eventually(async () => prompt.sent.includes('dismiss_meeting_prompt') || null, { what: 'the dismiss command' });
    // Served under another window's token, the program refuses it by label.
    await eventually(
      async () => prompt.consoleErrors.some((text) => text.includes('[meeting-prompt] dismiss failed:')) || null,
      { what: 'the refusal logged' },
    );
    assert.deepEqual(prompt.problems, []);
    await prompt.context.close();
  });

  it('keeps the countdown bar still under reduced motion', async () => {
    const prompt = await openPrompt(harness, '?theme=light', { reducedMotion: 'reduce' });
    const bar = prompt.page.getByTestId('meeting-prompt-countdown');
    await bar.waitFor();
    const first = (await bar.boundingBox()).width;
    await prompt.page.waitForTimeout(1000);
    assert.equal((await bar.boundingBox()).width, first);
    assert.ok(first > 500, `full width inside the card's border: ${first}`);
    await prompt.context.close();
  });

  it('previews the error state without calling a command', async () => {
    const prompt = await openPrompt(harness, '?review=1&state=error');
    const { page } = prompt;
    await page.getByText('Could not turn on the assistant').waitFor();
    const action = page.getByTestId('meeting-prompt-action');
    assert.equal((await action.textContent()).trim(), 'Try again');
    await shot(page, 'meeting-prompt-error.png');
    await action.click();
    await page.keyboard.press('Escape');
    await page.getByTestId('meeting-prompt-close').click();
    await page.waitForTimeout(300);
    assert.deepEqual(prompt.sent.filter((cmd) => PROMPT_COMMANDS.has(cmd)), []);
    assert.deepEqual(prompt.problems, []);
    await prompt.context.close();
  });
});
