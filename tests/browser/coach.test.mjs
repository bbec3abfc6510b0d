// The overlay's coach in Chromium against the running program, signed in at
// the fake realm, with a meeting bound through the "bind-meeting" test action
// and the overlay brought back to it from home, and transcript deltas sent
// as the program's events, under a private Xvfb: "Помощь" sends a
// full-context request built from the transcript and the active profile, the
// fake backend's answer streams in as server-sent events, a refused request
// shows its message, a screenshot goes along when the switch is on, the
// command itself streams, recovers a cut stream by polling and ends on a
// cancel, and an
// answer with a table, a formula and prices is rendered (and photographed
// into BRIVA_COACH_SHOT when set, for a check by eye).
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, signInAtRealm, startHarness, startXvfb } from './harness.mjs';

const RUSSIAN = { onboarding_completed: true, ui_locale: 'ru', ui_locale_initialized: true, ui_locale_policy_version: 2, screenshots_master: false };
const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const FULL_CONTEXT = '/api/coach/full-context';
const NOTE_START = '[Разметка транскрипта: Soniox';

const delta = (channel, seq, tokens) => ({ channel, session_seq: 1, timeline: 'capture-v2', stream_id: `stream-${channel}`, message_seq: seq, tokens });
const token = (text, recordingMs, fields = {}) => ({ text, start_ms: recordingMs, recording_ms: recordingMs, segment_id: `seg-${recordingMs}`, ...fields });
const sse = (text) => `${text.split('\n').map((line) => `data: ${line}`).join('\n')}\n\n`;
const DONE = 'event: done\ndata: \n\n';
const answerRule = (steps) => ({
  method: 'POST',
  path: FULL_CONTEXT,
  times: 1,
  headers: { 'content-type': 'text/event-stream', 'x-assistant-context-contract': 'full-v1' },
  stream: steps,
});

describe('the coach in the overlay', { timeout: 180_000 }, () => {
  let harness;
  let overlay;
  let xvfb;
  const page = () => overlay.page;
  const items = () => page().locator('[data-chat-item]');
  const lastItem = () => items().last();
  const coachRequests = async () => harness.backend(`requests?path=${encodeURIComponent(FULL_CONTEXT)}`);
  const press = async (label) => {
    await page().getByRole('tab', { name: 'Чат' }).click();
    await page().locator('[data-coach-actions]').getByRole('button', { name: label, exact: true }).click();
  };

  before(async () => {
    xvfb = await startXvfb();
    harness = await startHarness({ quickSettings: RUSSIAN, signIn: true, env: { DISPLAY: xvfb.display } });
    const home = await harness.browser.newContext().then((context) => context.newPage());
    await home.goto(harness.homeUrl, { waitUntil: 'load' });
    await signInAtRealm(harness, home, { menuLabel: 'Меню профиля' });
    await harness.control('/bind-meeting', { meetingId: MEETING });
    // Brought back as home's "return to the meeting" does; the reveal prints
    // the overlay's address.
    const mark = harness.outputMark();
    await home.evaluate(() => window.__BRIVA_BRIDGE__.primitives.invoke('return_to_active_meeting'));
    overlay = await openWindowPage(harness, await harness.nextPrintedAddress('main', mark));
    await page().setViewportSize({ width: 560, height: 640 });
    await page().getByRole('tab', { name: 'Чат' }).waitFor();
    await eventually(async () => (await harness.windowState('main'))?.page_connected === true, { what: 'the overlay to connect' });
    const send = (payload) => harness.control('/emit', { target: 'main', event: 'tone-transcript-delta', payload });
    await page().getByRole('tab', { name: 'Транскрипт' }).click();
    // Sent again until the page listens; the same deltas change nothing twice.
    await eventually(
      async () => {
        await send(delta('M', 1, [token('Добрый день, начнём.', 1000, { event_id: 'm-1', is_final: true })]));
        await send(delta('K', 1, [token('Сколько стоит внедрение?', 4000, { event_id: 'k-1', is_final: true, speaker: '1' })]));
        return (await page().getByText('Сколько стоит внедрение?').count()) > 0;
      },
      { timeoutMs: 30_000, what: 'the transcript lines' },
    );
  });

  after(async () => {
    await harness?.stop();
    xvfb?.stop();
  });

  it('"Помощь" sends the transcript with the note, the active profile and the latest K event', async () => {
    await press('Помощь');
    await lastItem().getByText('Привет, мир').waitFor();
    const [request] = await coachRequests();
    const body = JSON.parse(request.body);
    const lines = body.transcript.split('\n');
    assert.equal(lines.length, 3);
    assert.ok(lines[1].startsWith(NOTE_START), lines[1]);
    assert.equal(lines[2], 'Собеседник 1: Сколько стоит внедрение?');
    const profiles = await page().evaluate(() => window.__BRIVA_BRIDGE__.primitives.invoke('meetings_api_request', { method: 'GET', path: '/api/profiles', body: null }));
    const active = profiles.find((profile) => profile.is_active);
    assert.equal(body.user_mode, active.prompt);
    assert.equal(body.profile_id, active.id);
    assert.equal(body.meeting_id, MEETING);
    assert.equal(body.context_contract, 'full-v1');
    const match = /^([0-9a-f-]{36}):1:(\d+)$/.exec(body.latest_k_event_id);
    assert.ok(match, body.latest_k_event_id);
    assert.equal(Number(match[2]), body.context_sequence);
    assert.ok(body.context_sequence > 0);
    assert.deepEqual(overlay.problems, []);
  });

  it('shows the answer as it arrives and stops streaming at done', async () => {
    await harness.backend('script', answerRule([{ write: sse('Первая часть ответа.') }, { wait_ms: 2500 }, { write: sse(' Вторая часть.') }, { write: DONE }]));
    await press('Что сказать?');
    const item = lastItem();
    await item.getByText('Первая часть ответа.').waitFor();
    assert.equal(await item.getByText('Вторая часть.').count(), 0);
    assert.ok((await item.locator('.answer-word').count()) > 0, 'the words are revealed while streaming');
    await item.getByText('Вторая часть.').waitFor({ timeout: 15_000 });
    await eventually(async () => (await item.locator('.answer-word').count()) === 0, { what: 'the answer to stop streaming' });
  });

  it('a 402 "request_in_flight" shows the wait message', async () => {
    await harness.backend('script', { method: 'POST', path: FULL_CONTEXT, times: 1, status: 402, body: { detail: { code: 'request_in_flight' } } });
    await press('Вопросы');
    await lastItem().getByText('Дождитесь завершения текущей подсказки.').waitFor();
  });

  it('sends a screenshot of the Xvfb screen when the switch is on, and goes without one when there is none', async () => {
    await page().getByRole('tab', { name: 'Чат' }).click();
    await page().getByRole('button', { name: 'Быстрые настройки' }).click();
    const screenshots = page().getByRole('switch', { name: 'Использовать скриншоты' });
    assert.equal(await screenshots.getAttribute('aria-checked'), 'false');
    await screenshots.click();
    await eventually(async () => (await screenshots.getAttribute('aria-checked')) === 'true', { what: 'the switch on' });
    const saved = join(harness.dirs.config, 'com.brivaneth.briva-assistant', 'quick_settings.json');
    await eventually(() => JSON.parse(readFileSync(saved, 'utf8')).screenshots_master === true, { what: 'the setting saved' });
    await page().keyboard.press('Escape');

    // A screenshot slower than half a second is left out by design, which a
    // loaded machine may cause: ask again until one carries the picture.
    let item;
    let image = null;
    for (let attempt = 0; attempt < 5 && image === null; attempt += 1) {
      const before = (await coachRequests()).length;
      await press('Сводка');
      item = lastItem();
      await item.getByText('Привет, мир').waitFor();
      const sent = (await coachRequests()).slice(before);
      assert.equal(sent.length, 1);
      image = JSON.parse(sent[0].body).image_b64;
    }
    assert.ok(typeof image === 'string' && image.length > 0);
    await item.getByRole('button', { name: 'Превью скриншота' }).hover();
    const picture = page().locator('[data-screenshot-popup] img');
    await picture.waitFor();
    await eventually(() => picture.evaluate((image) => image.complete && image.naturalWidth > 0), { what: 'the picture decoded' });

    // No display to read: the simulated screen failing as the desktop would.
    await harness.control('/screen', { source: 'simulated' });
    await harness.control('/screen', { fail_capture: 'no display' });
    await press('Помощь');
    await lastItem().getByText('Привет, мир').waitFor();
    const last = (await coachRequests()).at(-1);
    assert.equal(JSON.parse(last.body).image_b64, null);
    assert.equal(await lastItem().getByRole('button', { name: 'Превью скриншота' }).count(), 0);
  });

  // coach_stream as the overlay's coachStream calls it: the bridge's invoke
  // with a channel for the answer's messages.
  const startCoachCall = (clientRequestId) =>
    page().evaluate((id) => {
      const { invoke, Channel } = window.__BRIVA_BRIDGE__.primitives;
      window.__coachMessages = [];
      const channel = new Channel((message) => window.__coachMessages.push(message));
      const args = {
        button: 'help',
        transcript: 'Собеседник 1: Сколько стоит внедрение?',
        userMode: 'sales',
        clientRequestId: id,
        contextContract: 'full-v1',
        contextComplete: true,
        onEvent: channel,
      };
      window.__coachCall = invoke('coach_stream', args).then((value) => ({ value }), (error) => ({ error }));
    }, clientRequestId);
  const coachCallEnd = () => page().evaluate(() => window.__coachCall);
  const coachMessages = () => page().evaluate(() => window.__coachMessages);

  it('coach_stream hands over chunk, chunk and done in order and resolves with null', async () => {
    await harness.backend('script', answerRule([{ write: sse('Первый кусок, ') }, { wait_ms: 300 }, { write: sse('второй кусок.') }, { write: DONE }]));
    await startCoachCall(randomUUID());
    assert.deepEqual(await coachCallEnd(), { value: null });
    assert.deepEqual(await coachMessages(), [
      { kind: 'chunk', text: 'Первый кусок, ' },
      { kind: 'chunk', text: 'второй кусок.' },
      { kind: 'done' },
    ]);
  });

  it('a stream cut before its first event is completed by polling the request status', async () => {
    const id = randomUUID();
    const whole = 'Ответ целиком, восстановленный опросом.';
    await harness.backend('script', answerRule([{ write: 'data: Нача' }, { destroy: true }]));
    const status = `/api/coach/requests/${id}`;
    const context = { version: 'full-v1', mode: 'full', snapshot_sha256: createHash('sha256').update(id).digest('hex'), complete: true };
    await harness.backend('script', { method: 'GET', path: status, times: 1, body: { status: 'completed', response: whole, context } });
    await startCoachCall(id);
    assert.deepEqual(await coachCallEnd(), { value: null });
    assert.deepEqual(await coachMessages(), [{ kind: 'chunk', text: whole }, { kind: 'done' }]);
    assert.equal((await harness.backend(`requests?path=${encodeURIComponent(status)}`)).length, 1);
  });

  it('cancel_coach_stream during a stream makes the call fail with "coach_cancelled"', async () => {
    const id = randomUUID();
    await harness.backend('script', answerRule([{ write: sse('Начало ответа') }, { stall: true }]));
    await startCoachCall(id);
    await eventually(async () => (await coachMessages()).length === 1, { what: 'the first chunk' });
    const cancelled = await page().evaluate((clientRequestId) => window.__BRIVA_BRIDGE__.primitives.invoke('cancel_coach_stream', { clientRequestId }), id);
    assert.equal(cancelled, null);
    assert.deepEqual(await coachCallEnd(), { error: 'coach_cancelled' });
    assert.deepEqual(await coachMessages(), [{ kind: 'chunk', text: 'Начало ответа' }]);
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
    await harness.backend('script', answerRule([{ write: sse(answer) }, { write: DONE }]));
    await press('Помощь');
    const item = lastItem();
    await item.locator('[data-answer-table] table').waitFor();
    await eventually(async () => (await item.locator('.answer-word').count()) === 0, { what: 'the answer to finish' });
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
