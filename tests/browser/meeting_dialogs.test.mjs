// The question and e-mail dialogs of the meeting detail in Chromium against
// the running program and the fake backend, in the Russian interface: a
// question typed in the footer is answered in the dialog and in the chat
// tab; a proxy time-out (504, then a failing status poll) keeps the ask's
// record and the same question then polls the same request; a late answer
// after a close reaches only the chat tab; a refusal naming one file marks
// that file; the e-mail button waits for a summary being made; a partial
// e-mail keeps the failed address and the idempotency keys follow the rules.
// The detail with each dialog open is photographed into BRIVA_SHOTS_DIR
// (when set).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ACCOUNTS } from '../../local-stack/identity-realm.mjs';
import { eventually, shot, signInAtRealm, startHarness } from './harness.mjs';

const RUSSIAN = { onboarding_completed: true, ui_locale: 'ru', ui_locale_initialized: true, ui_locale_policy_version: 2, markdown_export_enabled: false };
const VIEWPORT = { width: 1100, height: 860 };
const STARTED = Date.parse('2025-03-04T09:30:00Z');
const PENDING_PREFIX = 'assistant.ask.pending.v1:';
const LATE_ANSWER_DELAY_MS = 6_000;

const meetingId = (n) => `5d4c3b2a-1f0e-4d9c-8b7a-${String(n).padStart(12, '0')}`;

// Final lines of five words, 4 s apart.
const lineTokens = (count) =>
  Array.from({ length: count }, (_, index) => {
    const n = index + 1;
    return { event_id: `e${n}`, channel: 'M', speaker: null, is_final: true, stream_id: 's1', segment_id: `g${n}`, text: `слово${n} обсуждали бюджет и сроки`, recording_ms: n * 4_000 };
  });

const finished = (fields) => ({ status: 'finished', title: 'Планёрка', started_at: new Date(STARTED).toISOString(), duration_sec: 1_260, closed_stream_ids: ['s1'], tokens: lineTokens(9), ...fields });
const summarised = (overview) => finished({ summary: JSON.stringify({ overview }) });

describe('the question and e-mail dialogs of the meeting detail', { timeout: 300_000 }, () => {
  let world;
  let context;
  let page;
  const problems = [];

  before(async () => {
    world = await startHarness({ signIn: true, quickSettings: RUSSIAN });
    context = await world.browser.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(world.homeUrl, { waitUntil: 'load' });
    await signInAtRealm(world, page, { menuLabel: 'Меню профиля' });
  });

  after(async () => {
    await context?.close();
    await world?.stop();
  });

  const requests = async (path) => (await world.backend(`requests?path=${encodeURIComponent(path)}`)) ?? [];
  const askPath = (id) => `/api/meetings/${id}/ask/full-context`;
  const open = async (id, meeting, turns = []) => {
    await world.backend(`meetings/${id}`, meeting);
    await world.backend(`transcripts/${id}`, { turns });
    await page.evaluate((hash) => {
      window.location.hash = hash;
    }, `#/meetings/${id}`);
    await page.locator(`[data-screen="meeting-detail"][data-meeting-id="${id}"] [role="tablist"]`).waitFor();
  };
  const composer = () => page.getByRole('textbox', { name: 'Спросить о встрече…' });
  const askFromFooter = async (text) => {
    await composer().fill(text);
    await composer().press('Enter');
  };
  const askDialog = () => page.locator('[data-meeting-ask-dialog]');
  const closeAsk = () => page.getByRole('dialog', { name: 'Спросить о встрече' }).getByRole('button', { name: 'Закрыть' }).click();
  const question = () => askDialog().getByRole('textbox', { name: 'Ваш вопрос' });
  const chatTurn = (id) => page.locator(`[role="tabpanel"] [data-turn-id="${id}"]`);
  const pendingRecords = (id) =>
    page.evaluate(
      (prefix) => Object.keys(window.localStorage).filter((key) => key.startsWith(prefix)).map((key) => JSON.parse(window.localStorage.getItem(key))),
      `${PENDING_PREFIX}${id}:`,
    );

  it('answers a question typed in the footer in the dialog and in the chat tab', async () => {
    const id = meetingId(1);
    await open(id, summarised('Обсудили бюджет.'), [
      { id: 3, meeting_id: id, ts_ms: STARTED + 60_000, button: 'freeform', question: 'Кто ведёт встречу?', response: 'Анна.' },
    ]);
    await askFromFooter('Что решили?');
    await askDialog().locator('[data-ask-message="answer"]', { hasText: 'full answer' }).waitFor();
    assert.deepEqual(await askDialog().locator('[data-ask-message="question"]').allInnerTexts(), ['Кто ведёт встречу?', 'Что решили?']);
    assert.equal(await composer().inputValue(), '', 'the footer hands its question over');
    await shot(page, 'meeting-detail-ask-dialog.png');

    await closeAsk();
    // The focus goes back to the field without opening the dialog again.
    await eventually(async () => (await askDialog().count()) === 0, { what: 'the dialog to close' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Спросить о встрече…');
    assert.equal(await askDialog().count(), 0);

    await page.getByRole('tab', { name: 'Чат' }).click();
    const [post] = await requests(askPath(id));
    assert.ok(post, 'the question went to the backend');
    await chatTurn(1000).waitFor();
    assert.match(await chatTurn(1000).innerText(), /Что решили\?[\s\S]*full answer/);

    // With a conversation held, focusing the field opens the dialog instead.
    await page.getByRole('tab', { name: 'Чат' }).focus();
    await composer().focus();
    await askDialog().waitFor();
    assert.equal(await askDialog().locator('[data-ask-message="answer"]').count(), 2);
    assert.equal((await requests(askPath(id))).length, 1, 'opening again asks nothing');
    await closeAsk();
  });

  it('keeps the ask after a proxy time-out and a failing status poll, then polls the same request', async () => {
    const id = meetingId(2);
    await open(id, summarised('Сроки обсудили.'));
    await world.backend('script', { method: 'POST', path: askPath(id), times: 1, status: 504, body: { detail: 'gateway timeout' } });
    await world.backend('ask/status-failures', { count: 1, status: 500 });
    const requestIds = async () => (await requests(askPath(id))).map((r) => JSON.parse(r.body).client_request_id);

    await askFromFooter('Какие сроки?');
    await askDialog().getByRole('alert').waitFor({ timeout: 30_000 });
    assert.equal(await question().inputValue(), 'Какие сроки?');
    const [record] = await pendingRecords(id);
    assert.match(record?.id ?? '', /^[0-9a-f-]{36}$/, 'the ask keeps its record');
    const sent = await requestIds();
    assert.deepEqual(sent, [record.id]);

    await question().press('Enter');
    await askDialog().locator('[data-ask-message="answer"]', { hasText: 'full answer' }).waitFor({ timeout: 30_000 });
    assert.deepEqual(await requestIds(), sent, 'asking again sends nothing new');
    const polls = await requests(`/api/meetings/${id}/ask/requests/${record.id}`);
    assert.deepEqual(
      polls.map((poll) => poll.status),
      [500, 200],
    );
    assert.deepEqual(await pendingRecords(id), []);
    await closeAsk();
  });

  it('shows a late answer after a close only in the chat tab', async () => {
    const id = meetingId(3);
    await open(id, summarised('Итоги подвели.'));
    await world.backend('script', {
      method: 'POST',
      path: askPath(id),
      times: 1,
      delay_ms: LATE_ANSWER_DELAY_MS,
      status: 200,
      body: { id: 77, answer: 'поздний ответ', context: { version: 'full-v1', mode: 'full', complete: true, snapshot_sha256: 'c'.repeat(64) } },
    });
    await page.getByRole('tab', { name: 'Чат' }).click();
    await page.getByText('В этой встрече чата не было.').waitFor();
    await askFromFooter('Итоги?');
    await askDialog().getByText('Ждём ответ').waitFor();
    await closeAsk();
    await page.getByRole('button', { name: 'Открыть чат и прикрепить файл' }).click();
    await askDialog().waitFor();
    const answeredBeforeReopen = await chatTurn(77).count();
    assert.equal(answeredBeforeReopen, 0, `the answer came within ${LATE_ANSWER_DELAY_MS} ms; the reopening was too slow to test anything`);
    assert.equal(await question().inputValue(), 'Итоги?');

    await chatTurn(77).waitFor();
    assert.match(await chatTurn(77).innerText(), /Итоги\?[\s\S]*поздний ответ/);
    assert.equal(await askDialog().locator('[data-ask-message]').count(), 0, 'the reopened dialog shows no late answer');
    await closeAsk();
  });

  it('marks the one attached file a refusal names', async () => {
    const id = meetingId(4);
    await open(id, summarised('Файлы разобрали.'));
    await world.backend('script', {
      method: 'POST',
      path: `/api/meetings/${id}/ask-with-attachments/full-context`,
      times: 1,
      status: 422,
      body: { detail: { code: 'attachment_unreadable', attachment: 'b.txt' } },
    });
    await page.getByRole('button', { name: 'Открыть чат и прикрепить файл' }).click();
    await askDialog().locator('input[type="file"]').setInputFiles([
      { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('first file') },
      { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('second file') },
    ]);
    await question().fill('Что в файлах?');
    await question().press('Enter');
    await askDialog().locator('[data-file-error]').waitFor();
    const marked = askDialog().locator('[data-file-error]');
    assert.equal(await marked.count(), 1);
    assert.match(await marked.innerText(), /b\.txt[\s\S]*Нужно исправить файл/);
    assert.equal(await askDialog().locator('li:not([data-file-error])', { hasText: 'a.txt' }).count(), 1);
    await closeAsk();
  });

  it('lets the e-mail wait while the summary is being made', async () => {
    const id = meetingId(5);
    const regenerate = `/api/meetings/${id}/regenerate-summary`;
    // No summary: the first one is asked for on opening and held back a while.
    await world.backend('script', { method: 'POST', path: regenerate, times: 1, delay_ms: 3_000, status: 500, body: { detail: 'busy' } });
    await open(id, finished({}));
    const waiting = page.getByRole('button', { name: 'Отправить на email, дождитесь готовой сводки' });
    await waiting.waitFor();
    assert.equal(await waiting.isDisabled(), true);
    await eventually(async () => (await requests(regenerate)).length === 1 && (await page.getByRole('button', { name: 'Отправить на email', exact: true }).isEnabled()), {
      what: 'the e-mail button once the summary attempt ended',
      timeoutMs: 60_000,
    });
  });

  it('keeps the failed address of a partial e-mail and renews the key only after a certain failure', async () => {
    const id = meetingId(6);
    const emailPath = `/api/meetings/${id}/email`;
    await open(id, summarised('Бюджет утверждён.'));
    await page.getByRole('button', { name: 'Отправить на email', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Отправить материалы встречи' });
    await dialog.waitFor();
    const chips = () => dialog.locator('ul[aria-label="Получатели"] li');
    const own = ACCOUNTS['user-a'].email;
    assert.deepEqual(await chips().allInnerTexts(), [`${own}\n×`], 'the account is the first recipient');
    await dialog.getByPlaceholder('Добавить email').fill('b@example.test c@example.test');
    await dialog.getByPlaceholder('Добавить email').press('Enter');
    await shot(page, 'meeting-detail-email-dialog.png');
    const send = () => dialog.getByRole('button', { name: 'Отправить', exact: true }).click();
    const alert = () => dialog.getByRole('alert');

    await world.backend('email/fail', { recipients: ['c@example.test'] });
    await send();
    await alert().filter({ hasText: 'Не отправлено: c@example.test.' }).waitFor();
    assert.deepEqual(await chips().allInnerTexts(), ['c@example.test\n×']);
    await world.backend('email/fail', { recipients: [] });

    await world.backend('script', { method: 'POST', path: emailPath, times: 1, status: 502, body: { detail: 'bad gateway' } });
    await send();
    await alert().filter({ hasText: 'Письмо не отправлено' }).waitFor();
    await world.backend('script', { method: 'POST', path: emailPath, times: 1, status: 500, body: { detail: 'mail server error' } });
    await send();
    await eventually(async () => (await requests(emailPath)).length === 3, { what: 'the third send' });
    await eventually(async () => await dialog.getByRole('button', { name: 'Отправить', exact: true }).isEnabled(), { what: 'the end of the third send' });
    await send();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('[data-sonner-toast]', { hasText: 'Письмо отправлено' }).waitFor();

    const bodies = (await requests(emailPath)).map((r) => JSON.parse(r.body));
    assert.deepEqual(
      bodies.map((body) => body.recipients),
      [[own, 'b@example.test', 'c@example.test'], ['c@example.test'], ['c@example.test'], ['c@example.test']],
    );
    const keys = bodies.map((body) => body.idempotency_key);
    assert.equal(new Set(keys.slice(0, 3)).size, 3, 'a partial send and an "HTTP 502" each take a new key');
    assert.equal(keys[3], keys[2], 'another failure keeps the key');
    // The backend's own list of keys (only the sends it answered itself).
    assert.deepEqual(await world.backend('email/keys'), [keys[0], keys[3]]);
    assert.deepEqual(bodies[0].sections, ['summary']);
    assert.equal(bodies[0].subject, 'Итоги встречи: Планёрка');
    assert.match(bodies[0].composed_html, /data-meeting-email-section="summary"/);
    assert.match(bodies[0].composed_message, /Бюджет утверждён\./);
    assert.deepEqual(problems, []);
  });
});
