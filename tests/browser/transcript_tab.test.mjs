// The overlay's Transcript tab in Chromium against the running program:
// transcript deltas sent as the program's events show as lines of both
// channels, a partial first and then confirmed; the view sticks to the
// bottom, a wheel-up releases it with "Прокрутить вниз", and copying a line
// says "Скопировано". The meeting itself is not started here.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness } from './harness.mjs';

// A stored Russian interface, the language the texts below are written in.
const RUSSIAN = { onboarding_completed: true, ui_locale: 'ru', ui_locale_initialized: true, ui_locale_policy_version: 2 };

const delta = (channel, seq, tokens) => ({
  channel,
  session_seq: 1,
  timeline: 'capture-v2',
  stream_id: `stream-${channel}`,
  message_seq: seq,
  tokens,
});
const token = (text, recordingMs, fields = {}) => ({ text, start_ms: recordingMs, recording_ms: recordingMs, segment_id: `seg-${recordingMs}`, ...fields });

describe('the Transcript tab in the overlay', { timeout: 120_000 }, () => {
  let harness;
  let overlay;
  const send = (payload) => harness.control('/emit', { target: 'main', event: 'tone-transcript-delta', payload });
  const lines = () => overlay.page.locator('[data-line-id]');

  before(async () => {
    harness = await startHarness({ quickSettings: RUSSIAN });
    // A person sees the overlay only in a meeting, and there is none here:
    // it is shown as the desktop would show it and opened from the address
    // the program prints.
    overlay = await openWindowPage(harness, await harness.showWindow('main'));
    await overlay.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await overlay.page.setViewportSize({ width: 560, height: 400 });
    await overlay.page.getByRole('tab', { name: 'Транскрипт' }).waitFor();
    await eventually(async () => (await harness.windowState('main'))?.page_connected === true, { what: 'the overlay to connect' });
  });

  after(async () => {
    await harness?.stop();
  });

  it('shows the lines of both channels, partial first and then confirmed', async () => {
    await overlay.page.getByText('живой транскрипт.').waitFor();
    await send(delta('M', 1, [token('Привет, как', 1200)]));
    const mine = lines().first();
    await mine.locator('[data-provisional]').waitFor();
    assert.match(await mine.innerText(), /Я · 00:01/);
    await send(delta('M', 2, [token('Привет, как дела?', 1200, { event_id: 'm-1', is_final: true })]));
    await eventually(async () => (await mine.locator('[data-provisional]').count()) === 0, { what: 'the confirmed line' });
    assert.match(await mine.innerText(), /Привет, как дела\?/);
    await send(delta('K', 1, [token('Хорошо', 2500, { event_id: 'k-1', is_final: true, speaker: '2' })]));
    await overlay.page.getByText('Собеседник 2 · 00:02').waitFor();
    assert.deepEqual(overlay.problems, []);
  });

  it('sticks to the bottom, lets a wheel-up release it and scrolls back down', async () => {
    for (let n = 0; n < 30; n += 1) {
      await send(delta('M', 10 + n, [token(`Строка номер ${n}`, 70_000 * (n + 1), { event_id: `m-${n + 10}`, is_final: true })]));
    }
    await eventually(async () => (await lines().count()) >= 30, { what: 'thirty more lines' });
    const view = overlay.page.locator('[data-transcript-view]');
    const atBottom = () => view.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight <= 1);
    await eventually(atBottom, { what: 'the view at the bottom' });
    await view.hover();
    await overlay.page.mouse.wheel(0, -400);
    const down = overlay.page.getByRole('button', { name: 'Прокрутить вниз' });
    await down.waitFor();
    await send(delta('M', 100, [token('Ещё одна', 70_000 * 40, { event_id: 'm-100', is_final: true })]));
    await overlay.page.getByText('Ещё одна').waitFor();
    assert.equal(await atBottom(), false);
    await down.click();
    await eventually(atBottom, { what: 'the view back at the bottom' });
    await down.waitFor({ state: 'detached' });
  });

  it('copies a line as plain text', async () => {
    const line = lines().filter({ hasText: 'Хорошо' });
    await line.getByRole('button', { name: 'Скопировать' }).click();
    await line.getByRole('button', { name: 'Скопировано' }).waitFor();
    assert.equal(await overlay.page.evaluate(() => navigator.clipboard.readText()), 'Хорошо');
  });
});
