// A meeting run from the home window and the overlay in Chromium, against
// the running program signed in at the identity realm, the fake backend
// (meetings, saved transcripts, the speech-to-text relay) and a private
// PulseAudio server speaking on both channels: spoken English on the pipe
// microphone, a tone with pauses played into the output.
//
// 1. Start: the backend first answers that another meeting is active, the
//    conflict dialog ends it and starts anew; the button shows "Начинаем…",
//    the overlay is revealed at the new-meeting rectangle, its pill shows
//    "Запускаем" and then counts. Lines of both channels come in, partial
//    and then confirmed; the view sticks to the bottom until a wheel-up;
//    a line is copied; the mutes flip; unloading the microphone's module
//    makes the overlay restart capture by itself, without a banner, and ask
//    "Проверьте звук" after the third try, whose check, with the microphone
//    back, restarts capture; End and its confirmation finish the meeting.
//    That meeting, marked active again at the backend, is resumed from the
//    home page: its saved lines come first, the live ones after them, none
//    twice.
// 2. The same resume of a meeting whose saved lines the test wrote.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually } from './harness.mjs';
import { invoke, openOverlay, seenTexts, startWorld, stopWorld } from './meeting_world.mjs';

const LONG = { timeout: 180_000 };
const TIME = /^\d{2}:\d{2}$/;

// The confirmed lines shown: [{id, channel, head, draft, text}], in order.
const confirmedLines = (page) =>
  page.locator('[data-line-id]').evaluateAll((items) =>
    items
      .filter((item) => item.querySelector('[data-provisional]') === null)
      .map((item) => ({
        id: item.dataset.lineId,
        channel: item.dataset.channel,
        head: item.querySelector('span').textContent,
        draft: item.querySelector('[data-draft]') !== null,
        text: item.querySelector('p').textContent,
      })),
  );

const secondsOf = (line) => {
  const [minutes, seconds] = line.head.split(' · ')[1].split(':').map(Number);
  return minutes * 60 + seconds;
};
const transcriptPolls = async (harness, meetingId) =>
  (await harness.backend('requests')).filter((r) => r.path.startsWith(`/api/meetings/${meetingId}/transcript/page`)).length;

// Resumes a meeting the backend holds as active, as the home page does:
// `open_overlay` with its id and a resume record at `elapsedSec`. Waits for
// confirmed live lines of both channels after that time, for the relay to
// have saved more words at the backend and for two more polls of the saved
// transcript, so that live lines have come back as saved ones too; returns
// the overlay page (a new one when the program printed the overlay's
// address, as it does when no page of it is connected: none was opened yet,
// or the window was built again with a new token) and the confirmed lines it
// shows then. `overlay` is the page opened before, or null.
async function resumeFromHome(world, overlay, meetingId, elapsedSec) {
  const { harness, home } = world;
  const mark = harness.outputMark();
  const resumed = invoke(home, 'open_overlay', { meetingId, resume: { elapsedSec, capSeconds: 3600, meetingId } });
  const reached = await eventually(
    async () => {
      if (harness.printedAddresses('main', mark).length > 0) return 'printed';
      return overlay !== null && (await harness.windowState('main'))?.page_connected === true && 'connected';
    },
    { what: "the overlay's address printed, or its page still connected" },
  );
  const shown = reached === 'printed' ? await openOverlay(harness, mark) : overlay;
  await resumed;
  await eventually(async () => (await harness.windowState('main'))?.visible === true, { what: 'the overlay revealed' });
  assert.equal(await invoke(home, 'current_meeting_id'), meetingId);

  await eventually(
    async () => {
      const live = (await confirmedLines(shown.page)).filter((line) => secondsOf(line) >= elapsedSec);
      return live.some((line) => line.channel === 'M') && live.some((line) => line.channel === 'K');
    },
    { what: 'live lines of both channels', timeoutMs: 60_000 },
  );
  const savedCount = (await harness.backend(`meetings/${meetingId}`)).tokens.length;
  await eventually(async () => (await harness.backend(`meetings/${meetingId}`)).tokens.length > savedCount + 3, {
    what: 'more live words saved at the backend',
    timeoutMs: 30_000,
  });
  const polled = await transcriptPolls(harness, meetingId);
  await eventually(async () => (await transcriptPolls(harness, meetingId)) >= polled + 2, { what: 'two more history polls', timeoutMs: 60_000 });
  return { overlay: shown, lines: await confirmedLines(shown.page) };
}

// The lines from before `elapsedSec` (the saved ones) all come before the
// live ones, and no line is shown twice.
function assertSavedFirstAndOnce(lines, elapsedSec) {
  const firstLive = lines.findIndex((line) => secondsOf(line) >= elapsedSec);
  assert.ok(firstLive > 0, `saved and live lines: ${JSON.stringify(lines)}`);
  assert.ok(lines.slice(firstLive).every((line) => secondsOf(line) >= elapsedSec), `saved lines first: ${JSON.stringify(lines)}`);
  const ids = lines.map((line) => line.id);
  assert.deepEqual(ids.filter((id, n) => ids.indexOf(id) !== n), [], `lines shown twice: ${JSON.stringify(lines)}`);
  // The fake relay says its words in a loop, so two live segments may carry
  // the same words in the same second; any other line may show once only.
  const liveId = /^[MK]:[0-9a-f]+:\d+:\d+$/;
  const keys = lines.map((line) => `${line.channel} ${line.head} ${line.text}`);
  const twice = keys.filter((key, n) => {
    const first = keys.indexOf(key);
    return first !== n && !(liveId.test(lines[first].id) && liveId.test(lines[n].id));
  });
  assert.deepEqual(twice, [], `lines shown twice: ${JSON.stringify(lines)}`);
}

describe('a meeting started from home and run in the overlay', { timeout: 300_000 }, () => {
  let world;
  let overlay;
  let meetingId;
  const OLD = '5f0c2a9e-3b1d-4c7e-8a6f-2d9b0e1c3a47';

  before(async () => {
    world = await startWorld();
  });

  after(async () => {
    await stopWorld(world);
  });

  it('starts through the conflict dialog and reveals the overlay at the new-meeting rectangle', LONG, async () => {
    const { harness, home } = world;
    await harness.backend(`meetings/${OLD}`, { status: 'active' });
    await harness.backend('meetings/conflict', { meeting_id: OLD, times: 1 });
    const mark = harness.outputMark();
    await home.getByRole('button', { name: 'Начать', exact: true }).click();
    const dialog = home.getByRole('alertdialog', { name: 'Начать новую встречу?' });
    await dialog.waitFor();
    assert.equal((await harness.windowState('main')).visible, false, 'the refused start showed the overlay');

    // The start printed the overlay's address (and had it opened) before
    // the backend refused; that page runs the next start.
    overlay = await openOverlay(harness, mark);
    await dialog.getByRole('button', { name: 'Завершить и начать' }).click();
    await eventually(async () => (await harness.windowState('main'))?.visible === true, { what: 'the overlay revealed', timeoutMs: 60_000 });
    await home.getByRole('button', { name: 'Идёт встреча' }).waitFor();

    // The conflicting meeting was finished with no duration before the new one.
    const old = await harness.backend(`meetings/${OLD}`);
    assert.equal(old.record.status, 'finished');
    assert.deepEqual(old.finish_bodies.map((body) => JSON.parse(body)), [{ duration_sec: 0 }]);
    meetingId = await invoke(home, 'current_meeting_id');
    assert.match(meetingId, /^[0-9a-f-]{36}$/);
    assert.notEqual(meetingId, OLD);
    assert.equal((await harness.backend(`meetings/${meetingId}`)).record.status, 'active');

    const texts = (await seenTexts(home, 'start')).map((entry) => entry.text).filter((text) => text !== '');
    assert.deepEqual(texts.slice(0, 2), ['Начать', 'Начинаем…']);
    assert.ok(texts.indexOf('Начинаем…', 2) > 0, `the second start shows its progress too: ${JSON.stringify(texts)}`);

    // Revealed at 560 x 400, centred, 16 px below the top of the primary
    // monitor's work area.
    const state = await harness.control('/state');
    const { monitors, primary } = state.desk;
    const { work_area: area, scale_factor: scale } = monitors[primary];
    const main = state.windows.find((window) => window.label === 'main');
    assert.deepEqual(
      { x: main.x, y: main.y, width: main.width, height: main.height },
      { x: area.x + Math.round((area.width - 560 * scale) / 2), y: area.y + Math.round(16 * scale), width: 560 * scale, height: 400 * scale },
    );
  });

  it('shows "Запускаем" and then a counting pill', LONG, async () => {
    const pill = overlay.page.locator('[data-record-pill]');
    await eventually(async () => TIME.test((await pill.textContent()).trim()) && (await pill.textContent()).trim() >= '00:02', {
      what: 'the pill counting to two seconds',
      timeoutMs: 30_000,
    });
    const texts = (await seenTexts(overlay.page, 'pill')).map((entry) => entry.text);
    const starting = texts.indexOf('Запускаем');
    assert.ok(starting >= 0, `pill texts: ${JSON.stringify(texts)}`);
    const counted = texts.slice(starting + 1).filter((text) => TIME.test(text));
    assert.ok(counted.length >= 2, `pill texts: ${JSON.stringify(texts)}`);
    assert.ok(counted.every((text, n) => n === 0 || text > counted[n - 1]), `the pill counts up: ${JSON.stringify(counted)}`);
  });

  it('shows lines of both channels, partial first and then confirmed', LONG, async () => {
    const { page } = overlay;
    await eventually(
      async () => {
        const lines = await confirmedLines(page);
        return lines.some((line) => line.channel === 'M' && /^Я · 00:0\d$/.test(line.head) && /alpha/.test(line.text)) &&
          lines.some((line) => line.channel === 'K' && /^Собеседник/.test(line.head) && /one/.test(line.text));
      },
      { what: 'confirmed lines of both channels', timeoutMs: 60_000 },
    );
    // Each channel showed a partial text before its first confirmed line.
    for (const channel of ['M', 'K']) {
      const first = async (key) => (await seenTexts(page, key)).find((entry) => entry.text !== '');
      const [partial, confirmed] = [await first(`partial${channel}`), await first(`confirmed${channel}`)];
      assert.ok(partial, `no partial text was shown for ${channel}`);
      assert.ok(partial.at < confirmed.at, `${channel}: partial ${JSON.stringify(partial)}, confirmed ${JSON.stringify(confirmed)}`);
    }
  });

  it('sticks to the bottom, lets a wheel-up release it and scrolls back down', LONG, async () => {
    const { page } = overlay;
    const view = page.locator('[data-transcript-view]');
    const overflow = () => view.evaluate((element) => element.scrollHeight - element.clientHeight);
    const atBottom = () => view.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight <= 1);
    await eventually(async () => (await overflow()) > 150, { what: 'more lines than the view holds', timeoutMs: 50_000 });
    await eventually(atBottom, { what: 'the view at the bottom' });
    const before = await page.locator('[data-line-id]').count();
    await eventually(async () => (await page.locator('[data-line-id]').count()) > before, { what: 'a new line', timeoutMs: 60_000 });
    await eventually(atBottom, { what: 'the view still at the bottom after a new line' });

    await view.hover();
    await page.mouse.wheel(0, -400);
    const down = page.getByRole('button', { name: 'Прокрутить вниз' });
    await down.waitFor();
    const released = await page.locator('[data-line-id]').count();
    await eventually(async () => (await page.locator('[data-line-id]').count()) > released, { what: 'a line while released', timeoutMs: 60_000 });
    assert.equal(await atBottom(), false, 'a new line pulled the released view down');
    await down.click();
    await eventually(atBottom, { what: 'the view back at the bottom' });
    await down.waitFor({ state: 'detached' });
  });

  it('copies a confirmed line as plain text', async () => {
    const { page } = overlay;
    // As a person reading back would: the wheel releases the view, so new
    // lines no longer move the one under the pointer.
    await page.locator('[data-transcript-view]').hover();
    await page.mouse.wheel(0, -200);
    const down = page.getByRole('button', { name: 'Прокрутить вниз' });
    await down.waitFor();
    const first = page.locator('[data-line-id][data-channel="K"]').filter({ hasNot: page.locator('[data-provisional]') }).first();
    // One line by its id: the first line rendered changes as lines come.
    const line = page.locator(`[data-line-id="${await first.getAttribute('data-line-id')}"]`);
    await line.scrollIntoViewIfNeeded();
    const text = await line.locator('p').textContent();
    await line.getByRole('button', { name: 'Скопировать' }).click();
    await line.getByRole('button', { name: 'Скопировано' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
    await down.click();
  });

  it('flips the labels of both mute buttons', async () => {
    const { page } = overlay;
    for (const [off, on] of [
      ['Выключить микрофон', 'Включить микрофон'],
      ['Выключить системный звук', 'Включить системный звук'],
    ]) {
      await page.getByRole('button', { name: off }).click();
      await page.getByRole('button', { name: on }).waitFor();
      await page.getByRole('button', { name: on }).click();
      await page.getByRole('button', { name: off }).waitFor();
    }
  });

  it('restarts capture by itself when the microphone goes, without a banner, and asks to check the sound after the third try, whose check restarts it', LONG, async () => {
    const { page } = overlay;
    const since = await page.evaluate(() => performance.now());
    world.pulse.unplugMicrophone();
    const dialog = page.getByRole('dialog', { name: 'Проверьте звук' });
    await dialog.waitFor();
    const shownAt = (await seenTexts(page, 'dialog')).find((entry) => entry.at > since && entry.text.includes('Проверьте звук')).at;
    const between = (entries) => entries.filter((entry) => entry.at > since && entry.at < shownAt).map((entry) => entry.text);
    assert.ok(between(await seenTexts(page, 'pill')).includes('Запускаем'), 'the pill showed the restarts');
    const banners = between(await seenTexts(page, 'banner')).filter((text) => text !== '');
    assert.deepEqual(banners, [], `a banner during the restarts; the pill showed ${JSON.stringify(between(await seenTexts(page, 'pill')))}`);

    // The microphone back, "Проверить звук" restarts the capture.
    world.pulse.plugMicrophone();
    await dialog.getByRole('button', { name: 'Проверить звук' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });
    const pill = page.locator('[data-record-pill]');
    await eventually(async () => TIME.test((await pill.textContent()).trim()), { what: 'the pill counting again', timeoutMs: 30_000 });
    const heard = (await confirmedLines(page)).filter((line) => line.channel === 'M').length;
    await eventually(async () => (await confirmedLines(page)).filter((line) => line.channel === 'M').length > heard, {
      what: 'the microphone heard again',
      timeoutMs: 60_000,
    });
    assert.deepEqual(overlay.problems, []);
    assert.deepEqual(world.homeProblems, []);
  });

  it('ends the meeting: the overlay closes, home is back at "/" and the backend holds it finished with its transcript', LONG, async () => {
    const { harness, home } = world;
    const { page } = overlay;
    // Home elsewhere first, so that its return to "/" shows.
    await home.evaluate((id) => {
      window.location.hash = `#/meetings/${id}`;
    }, OLD);
    await eventually(async () => new URL(home.url()).hash === `#/meetings/${OLD}`, { what: 'home at the old meeting' });

    await page.getByRole('button', { name: 'Завершить встречу' }).click();
    await page.getByRole('alertdialog', { name: 'Завершить встречу?' }).getByRole('button', { name: 'Завершить', exact: true }).click();
    const banner = page.locator('[data-error-banner]');
    await eventually(async () => (await harness.windowState('main'))?.visible === false || (await banner.count()) > 0, {
      what: 'the overlay closed or a failure shown',
      timeoutMs: 60_000,
    });
    const failure = (await banner.count()) > 0 ? await banner.first().textContent() : null;
    assert.equal(failure, null, 'the finish failed');
    await eventually(async () => new URL(home.url()).hash === '#/', { what: 'home back at "/"' });
    await home.getByRole('button', { name: 'Начать', exact: true }).waitFor();
    const held = await eventually(
      async () => {
        const meeting = await harness.backend(`meetings/${meetingId}`);
        return meeting.record.status === 'finished' && meeting;
      },
      { what: 'the meeting finished at the backend', timeoutMs: 60_000 },
    );
    const words = held.tokens.map((token) => token.text.trim());
    assert.ok(words.includes('alpha') && words.includes('one'), `saved words: ${JSON.stringify(words)}`);
  });

  it('resumes that meeting from the home page: its saved lines before the new live ones, none twice', LONG, async () => {
    const { harness } = world;
    const held = await harness.backend(`meetings/${meetingId}`);
    assert.equal(held.record.status, 'finished');
    await harness.backend(`meetings/${meetingId}`, { status: 'active', ended_at: null });
    // Beyond every saved line, so that time tells saved lines from live ones.
    const elapsed = held.record.duration_sec + 10;
    const resumed = await resumeFromHome(world, overlay, meetingId, elapsed);
    const saved = resumed.lines.filter((line) => secondsOf(line) < elapsed);
    assert.ok(saved.some((line) => line.channel === 'M') && saved.some((line) => line.channel === 'K'), JSON.stringify(resumed.lines));
    assertSavedFirstAndOnce(resumed.lines, elapsed);
  });
});

describe('a meeting resumed from the home page', { timeout: 240_000 }, () => {
  let world;
  const MEETING = '8d1e4b27-6a3c-4f95-b0d2-7c1e9a5f3b68';
  const saved = (eventId, channel, text, recordingMs) => ({
    event_id: eventId,
    channel,
    text,
    is_final: true,
    recording_ms: recordingMs,
    stream_id: `saved-${channel}`,
    segment_id: `saved-${channel}:${eventId}`,
    ...(channel === 'K' ? { speaker: '1' } : {}),
  });

  before(async () => {
    world = await startWorld();
    await world.harness.backend(`meetings/${MEETING}`, {
      status: 'active',
      duration_sec: 30,
      tokens: [saved('s-1', 'M', 'Saved opening words', 2000), saved('s-2', 'K', 'Saved reply', 6000), saved('s-3', 'M', 'Saved closing words', 12_000)],
      closed_stream_ids: ['saved-M', 'saved-K'],
    });
  });

  after(async () => {
    await stopWorld(world);
  });

  it('shows the saved lines before the new live ones, none twice', LONG, async () => {
    const resumed = await resumeFromHome(world, null, MEETING, 30);
    const texts = resumed.lines.map((line) => line.text);
    for (const text of ['Saved opening words', 'Saved reply', 'Saved closing words'])
      assert.equal(texts.filter((shown) => shown === text).length, 1, `${text} in ${JSON.stringify(texts)}`);
    assertSavedFirstAndOnce(resumed.lines, 30);
    assert.deepEqual(resumed.overlay.problems, []);
  });
});
