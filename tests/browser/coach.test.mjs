// The overlay's coach in Chromium against the running program, signed in at
// the fake realm, under a private Xvfb, in a meeting started from home the
// way a person starts one: the pulse server speaks on both channels and the
// fake relay's words come in as the transcript. "Помощь" sends a
// full-context request built from that transcript and the active profile,
// the fake backend's answer streams in as server-sent events, a refused
// request shows its message, a screenshot goes along while the switch is on
// and none when it is off or the screen cannot be read, an answer whose
// stream is cut is completed by polling its request status, a pause of the
// capture cancels a streaming answer's request, and an answer with a table,
// a formula and prices is rendered (and photographed into BRIVA_COACH_SHOT
// when set, for a check by eye). Every answer goes through the page's own
// stream reader.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, startXvfb } from './harness.mjs';
import { invoke, openOverlay, startWorld, stopWorld } from './meeting_world.mjs';

const FULL_CONTEXT = '/api/coach/full-context';
const NOTE_START = '[Разметка транскрипта: Soniox';
// The relay's words for each channel (set by the meeting world).
const M_WORDS = /alpha|bravo|charlie/;
const K_WORDS = /one|two|three/;

const sse = (text) => `${text.split('\n').map((line) => `data: ${line}`).join('\n')}\n\n`;
const DONE = 'event: done\ndata: \n\n';
const answerRule = (steps, extra = {}) => ({
  method: 'POST',
  path: FULL_CONTEXT,
  times: 1,
  headers: { 'content-type': 'text/event-stream', 'x-assistant-context-contract': 'full-v1' },
  stream: steps,
  ...extra,
});

describe('the coach in the overlay', { timeout: 240_000 }, () => {
  let world;
  let overlay;
  let xvfb;
  let meetingId;
  const harness = () => world.harness;
  const page = () => overlay.page;
  const items = () => page().locator('[data-chat-item]');
  const lastItem = () => items().last();
  const coachRequests = async () => harness().backend(`requests?path=${encodeURIComponent(FULL_CONTEXT)}`);
  const press = async (label) => {
    await page().getByRole('tab', { name: 'Чат' }).click();
    await page().locator('[data-coach-actions]').getByRole('button', { name: label, exact: true }).click();
  };
  // Presses `label` and resolves with the coach request it sent.
  const pressAndSend = async (label) => {
    const before = (await coachRequests()).length;
    await press(label);
    return eventually(async () => (await coachRequests())[before], { what: `the request of "${label}"` });
  };
  const streaming = (item) => item.locator('.answer-word');

  before(async () => {
    xvfb = await startXvfb();
    world = await startWorld({ env: { DISPLAY: xvfb.display } });
    const mark = harness().outputMark();
    await world.home.getByRole('button', { name: 'Начать', exact: true }).click();
    overlay = await openOverlay(harness(), mark);
    await eventually(async () => (await harness().windowState('main'))?.visible === true, { what: 'the overlay revealed', timeoutMs: 60_000 });
    await world.home.getByRole('button', { name: 'Идёт встреча' }).waitFor();
    meetingId = await invoke(world.home, 'current_meeting_id');
    await page().setViewportSize({ width: 560, height: 640 });
    // The relay's confirmed words of both channels, as the coach reads them.
    const confirmed = (channel) => page().locator(`[data-line-id][data-channel="${channel}"]`).filter({ hasNot: page().locator('[data-provisional]') });
    await eventually(
      async () =>
        (await confirmed('M').allTextContents()).some((text) => M_WORDS.test(text)) &&
        (await confirmed('K').allTextContents()).some((text) => K_WORDS.test(text)),
      { what: "confirmed lines of the relay's words on both channels", timeoutMs: 60_000 },
    );
  });

  after(async () => {
    await stopWorld(world);
    xvfb?.stop();
  });

  it('"Помощь" sends the relay\'s transcript with the note, the active profile and the latest K event', async () => {
    const request = await pressAndSend('Помощь');
    await lastItem().getByText('Привет, мир').waitFor();
    const body = JSON.parse(request.body);
    const lines = body.transcript.split('\n');
    assert.ok(lines.length >= 3, body.transcript);
    assert.ok(lines.at(-2).startsWith(NOTE_START), 'the note stands before the last line');
    const spoken = lines.filter((line) => !line.startsWith(NOTE_START));
    for (const line of spoken) assert.match(line, /^(Я|Собеседник): ./);
    assert.ok(spoken.some((line) => line.startsWith('Я: ') && M_WORDS.test(line)), body.transcript);
    assert.ok(spoken.some((line) => line.startsWith('Собеседник: ') && K_WORDS.test(line)), body.transcript);
    const profiles = await page().evaluate(() => window.__BRIVA_BRIDGE__.primitives.invoke('meetings_api_request', { method: 'GET', path: '/api/profiles', body: null }));
    const active = profiles.find((profile) => profile.is_active);
    assert.equal(body.user_mode, active.prompt);
    assert.equal(body.profile_id, active.id);
    assert.equal(body.meeting_id, meetingId);
    assert.equal(body.context_contract, 'full-v1');
    const match = /^([0-9a-f-]{36}):(\d+):(\d+)$/.exec(body.latest_k_event_id);
    assert.ok(match, body.latest_k_event_id);
    assert.equal(Number(match[3]), body.context_sequence);
    assert.ok(body.context_sequence > 0);
    assert.deepEqual(overlay.problems, []);
  });

  it('shows the answer as it arrives, in order, and stops streaming at done', async () => {
    // The second part waits for the test, not for a time a busy machine may overrun.
    await harness().backend('script', answerRule([{ write: sse('Первая часть ответа.') }, { hold: 'second-part' }, { write: sse(' Вторая часть.') }, { write: DONE }]));
    await press('Что сказать?');
    const item = lastItem();
    await item.getByText('Первая часть ответа.').waitFor();
    assert.equal(await item.getByText('Вторая часть.').count(), 0);
    assert.ok((await streaming(item).count()) > 0, 'the words are revealed while streaming');
    await harness().backend('stream/release', { name: 'second-part' });
    await item.getByText('Вторая часть.').waitFor();
    await eventually(async () => (await streaming(item).count()) === 0, { what: 'the answer to stop streaming' });
    assert.equal((await item.locator('[data-answer-markdown]').innerText()).trim(), 'Первая часть ответа. Вторая часть.');
  });

  it('a 402 "request_in_flight" shows the wait message', async () => {
    await harness().backend('script', { method: 'POST', path: FULL_CONTEXT, times: 1, status: 402, body: { detail: { code: 'request_in_flight' } } });
    await press('Вопросы');
    await lastItem().getByText('Дождитесь завершения текущей подсказки.').waitFor();
  });

  it('sends a screenshot of the Xvfb screen while the switch is on, none when it is off or there is no screen', async () => {
    await page().getByRole('tab', { name: 'Чат' }).click();
    await page().getByRole('button', { name: 'Быстрые настройки' }).click();
    const screenshots = page().getByRole('switch', { name: 'Использовать скриншоты' });
    assert.equal(await screenshots.getAttribute('aria-checked'), 'true', 'on by default');
    await page().keyboard.press('Escape');

    // The page waits half a second for the picture on its own clock, which
    // is held still until the request has gone: a slow capture on a busy
    // machine cannot leave the picture out.
    await page().clock.install();
    await page().clock.pauseAt((await page().evaluate(() => Date.now())) + 1000);
    let request;
    try {
      request = await pressAndSend('Сводка');
    } finally {
      await page().clock.resume();
    }
    const image = JSON.parse(request.body).image_b64;
    assert.ok(typeof image === 'string' && image.length > 0, 'a picture goes with the request');
    const item = lastItem();
    await item.getByText('Привет, мир').waitFor();
    await item.getByRole('button', { name: 'Превью скриншота' }).hover();
    const picture = page().locator('[data-screenshot-popup] img');
    await picture.waitFor();
    await eventually(() => picture.evaluate((shown) => shown.complete && shown.naturalWidth > 0), { what: 'the picture decoded' });

    // Off: no picture is asked for.
    await page().getByRole('button', { name: 'Быстрые настройки' }).click();
    await screenshots.click();
    await eventually(async () => (await screenshots.getAttribute('aria-checked')) === 'false', { what: 'the switch off' });
    const saved = join(harness().dirs.config, 'com.brivaneth.briva-assistant', 'quick_settings.json');
    await eventually(() => JSON.parse(readFileSync(saved, 'utf8')).screenshots_master === false, { what: 'the setting saved' });
    await screenshots.click();
    await eventually(() => JSON.parse(readFileSync(saved, 'utf8')).screenshots_master === true, { what: 'the setting saved again' });
    await page().keyboard.press('Escape');

    // No display to read: the simulated screen failing as the desktop would.
    await harness().control('/screen', { source: 'simulated' });
    await harness().control('/screen', { fail_capture: 'no display' });
    const without = await pressAndSend('Помощь');
    await lastItem().getByText('Привет, мир').waitFor();
    assert.equal(JSON.parse(without.body).image_b64, null);
    assert.equal(await lastItem().getByRole('button', { name: 'Превью скриншота' }).count(), 0);
  });

  it('an answer whose stream is cut before its first event is completed by polling its request status', async () => {
    // The backend received the request (its status knows it) but the
    // answer's connection broke after a piece of the first event.
    await harness().backend('script', answerRule([{ write: 'data: Нача' }, { wait_ms: 50 }, { destroy: true }], { seen: true }));
    const request = await pressAndSend('Помощь');
    const item = lastItem();
    await item.getByText('Привет, мир').waitFor();
    await eventually(async () => (await streaming(item).count()) === 0, { what: 'the answer to stop streaming' });
    assert.equal(await item.getByText('Нача', { exact: false }).count(), 0, 'no piece of the cut event is shown');
    const id = JSON.parse(request.body).client_request_id;
    assert.equal((await harness().backend(`requests?path=${encodeURIComponent(`/api/coach/requests/${id}`)}`)).length, 1);
  });

  it('pausing the capture while an answer streams cancels its request, and the answer keeps what it showed', async () => {
    await harness().backend('script', answerRule([{ write: sse('Начало ответа') }, { stall: true }]));
    const stalled = await pressAndSend('Помощь');
    const item = lastItem();
    await item.getByText('Начало ответа').waitFor();

    await page().getByRole('button', { name: 'Поставить захват на паузу' }).click();
    // The page asked the program to drop the request: the backend saw its
    // client go before the answer's end.
    await eventually(
      async () => (await coachRequests()).find((request) => request.ts_ms === stalled.ts_ms && request.body === stalled.body)?.reply_complete === false,
      { what: 'the request given up' },
    );
    await eventually(async () => (await streaming(item).count()) === 0, { what: 'the answer to stop streaming' });
    assert.equal((await item.locator('[data-answer-markdown]').innerText()).trim(), 'Начало ответа');

    await page().getByRole('button', { name: 'Возобновить захват' }).click();
    await page().getByRole('button', { name: 'Поставить захват на паузу' }).waitFor();
  });

  it('renders a table, a formula and two prices', async () => {
    const answer = [
      '**План внедрения**',
      '',
      '| Этап | Срок | Цена |',
      '|---|---|---|',
      '| Пилот | 2 недели | 500 |',
      '| Запуск | 1 месяц | 1 500 |',
      '',
      'Окупаемость считаем так: \\(T = \\frac{C}{S - E}\\), где $C$ — затраты.',
      '',
      'Лицензия стоит $5 за место, поддержка — $10 в месяц.',
    ].join('\n');
    await harness().backend('script', answerRule([{ write: sse(answer) }, { write: DONE }]));
    await press('Помощь');
    const item = lastItem();
    await item.locator('[data-answer-table] table').waitFor();
    await eventually(async () => (await streaming(item).count()) === 0, { what: 'the answer to finish' });
    assert.equal(await item.locator('.katex').count(), 2);
    const text = await item.locator('[data-answer-markdown]').innerText();
    assert.match(text, /Лицензия стоит \$5 за место, поддержка — \$10 в месяц\./);
    assert.equal(await item.locator('th').count(), 3);
    const path = process.env.BRIVA_COACH_SHOT ?? '';
    if (path !== '') {
      await page().evaluate(() => document.fonts.ready);
      await item.screenshot({ path });
    }
    assert.deepEqual(overlay.problems, []);
  });
});
