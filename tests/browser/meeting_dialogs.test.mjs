// The question and e-mail dialogs in Chromium against the running program
// and the fake backend, mounted by a small host injected into the signed-in
// home page (fixtures/meeting-dialogs-host.mjs): an answer shows in the
// dialog and reaches the chat; a proxy time-out (504, then a failing status
// poll) keeps the ask's record and the same question then polls the same
// request; a late answer after a close reaches only the chat; a refusal
// naming one file marks that file; a partial e-mail keeps the failed address
// and the idempotency keys follow the rules. The dialogs are photographed into BRIVA_SHOTS_DIR (when set).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { eventually, shot, signInAtRealm, startHarness } from './harness.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = join(repo, 'ui');
const VIEWPORT = { width: 1100, height: 860 };
const meetingId = (n) => `5d4c3b2a-1f0e-4d9c-8b7a-${String(n).padStart(12, '0')}`;
const PENDING_PREFIX = 'assistant.ask.pending.v1:';

// The host and the dialogs as one script, built with the pages' own Vite.
async function buildHost() {
  const { build } = await import(pathToFileURL(join(ui, 'node_modules/vite/dist/node/index.js')).href);
  const outDir = mkdtempSync(join(tmpdir(), 'briva-dialog-host-'));
  await build({
    configFile: false,
    root: ui,
    logLevel: 'error',
    resolve: {
      alias: [
        { find: /^react$/, replacement: join(ui, 'node_modules/react/index.js') },
        { find: /^react-dom\/client$/, replacement: join(ui, 'node_modules/react-dom/client.js') },
      ],
    },
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      outDir,
      minify: false,
      lib: { entry: join(repo, 'tests/browser/fixtures/meeting-dialogs-host.mjs'), formats: ['iife'], name: 'MeetingDialogsHost', fileName: () => 'host.js' },
    },
  });
  const script = readFileSync(join(outDir, 'host.js'), 'utf8');
  rmSync(outDir, { recursive: true, force: true });
  return script;
}

describe('the question and e-mail dialogs', { timeout: 300_000 }, () => {
  let world;
  let context;
  let page;
  const problems = [];

  before(async () => {
    const [script, harness] = await Promise.all([buildHost(), startHarness({ signIn: true, quickSettings: { onboarding_completed: true, markdown_export_enabled: false } })]);
    world = harness;
    // The injected host is not one of the pages the security policy lists.
    context = await world.browser.newContext({ viewport: VIEWPORT, colorScheme: 'light', bypassCSP: true });
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(world.homeUrl, { waitUntil: 'load' });
    await signInAtRealm(world, page);
    await page.addScriptTag({ content: script });
  });

  after(async () => {
    await context?.close();
    await world?.stop();
  });

  const unmountAll = () => page.evaluate(() => window.__meetingDialogs.unmountAll());
  afterEach(async () => {
    await unmountAll();
  });

  const requests = async (path) => (await world.backend(`requests?path=${encodeURIComponent(path)}&bodies=0`)) ?? [];
  const askPath = (id) => `/api/meetings/${id}/ask/full-context`;
  const mountAsk = (id, turns = []) => page.evaluate(([meeting, list]) => window.__meetingDialogs.mountAsk({ meetingId: meeting, turns: list }), [id, turns]);
  const askDialog = () => page.locator('[data-meeting-ask-dialog]');
  const question = () => askDialog().getByRole('textbox', { name: 'Ваш вопрос' });
  const addedTurns = () => page.evaluate(() => window.__meetingDialogs.addedTurns.map((turn) => ({ id: turn.id, question: turn.question, response: turn.response })));
  const pendingRecords = (id) =>
    page.evaluate(
      (prefix) => Object.keys(window.localStorage).filter((key) => key.startsWith(prefix)).map((key) => JSON.parse(window.localStorage.getItem(key))),
      `${PENDING_PREFIX}${id}:`,
    );
  const ask = async (text) => {
    await question().fill(text);
    await question().press('Enter');
  };

  it('shows an answer in the dialog and hands it to the chat', async () => {
    const id = meetingId(1);
    await mountAsk(id, [{ id: 3, meeting_id: id, ts_ms: Date.now() - 60_000, button: 'freeform', question: 'Кто ведёт встречу?', response: 'Анна.' }]);
    await ask('Что решили?');
    await askDialog().locator('[data-ask-message="answer"]', { hasText: 'full answer' }).waitFor({ timeout: 20_000 });
    const [turn] = await addedTurns();
    assert.equal(turn.question, 'Что решили?');
    assert.equal(turn.response, 'full answer');
    assert.equal(await askDialog().locator('[data-ask-message="question"]').count(), 2);
    await shot(page, 'ask-dialog.png');
  });

  it('keeps the ask after a proxy time-out and a failing status poll, then polls the same request', async () => {
    const id = meetingId(2);
    await world.backend('script', { method: 'POST', path: askPath(id), times: 1, status: 504, body: { detail: 'gateway timeout' } });
    const requestIds = async () => (await world.backend(`requests?path=${encodeURIComponent(askPath(id))}`)).map((r) => JSON.parse(r.body).client_request_id);
    await world.backend('ask/status-failures', { count: 1, status: 500 });
    await mountAsk(id);
    await ask('Какие сроки?');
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
    assert.deepEqual(polls.map((poll) => poll.status), [500, 200]);
    assert.deepEqual(await pendingRecords(id), []);
  });

  it('shows a late answer after a close only in the chat', async () => {
    const id = meetingId(4);
    await page.evaluate(() => {
      window.__meetingDialogs.addedTurns.length = 0;
    });
    await world.backend('script', { method: 'POST', path: askPath(id), times: 1, delay_ms: 2_500, status: 200, body: { id: 77, answer: 'поздний ответ', context: { version: 'full-v1', mode: 'full', complete: true, snapshot_sha256: 'c'.repeat(64) } } });
    await mountAsk(id);
    await ask('Итоги?');
    await askDialog().getByText('Ждём ответ').waitFor();
    await page.getByRole('dialog', { name: 'Спросить о встрече' }).getByRole('button', { name: 'Закрыть' }).click();
    assert.equal(await askDialog().count(), 0);
    await page.evaluate(() => window.__meetingDialogs.setAskOpen(true));
    await askDialog().waitFor();
    assert.equal(await question().inputValue(), 'Итоги?');
    await eventually(async () => (await addedTurns()).length === 1, { what: 'the late answer in the chat', timeoutMs: 20_000 });
    assert.deepEqual(await addedTurns(), [{ id: 77, question: 'Итоги?', response: 'поздний ответ' }]);
    assert.equal(await askDialog().locator('[data-ask-message]').count(), 0);
  });

  it('marks the one attached file a refusal names', async () => {
    const id = meetingId(5);
    await world.backend('script', {
      method: 'POST',
      path: `/api/meetings/${id}/ask-with-attachments/full-context`,
      times: 1,
      status: 422,
      body: { detail: { code: 'attachment_unreadable', attachment: 'b.txt' } },
    });
    await mountAsk(id);
    await askDialog().locator('input[type="file"]').setInputFiles([
      { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('first file') },
      { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('second file') },
    ]);
    await ask('Что в файлах?');
    await askDialog().locator('[data-file-error]').waitFor({ timeout: 20_000 });
    assert.deepEqual(await askDialog().locator('[data-file-error]').allTextContents(), ['descriptionb.txtНужно исправить файл×']);
    assert.equal(await askDialog().locator('li:not([data-file-error])', { hasText: 'a.txt' }).count(), 1);
  });

  it('keeps the failed address of a partial e-mail and renews the key only after a certain failure', async () => {
    const id = meetingId(6);
    const emailPath = `/api/meetings/${id}/email`;
    await page.evaluate(
      (meeting) =>
        window.__meetingDialogs.mountEmail({
          meetingId: meeting,
          accountEmail: 'Owner@Example.test',
          title: 'Планёрка',
          texts: { summary: 'Итоги:\n- бюджет утверждён', transcript: 'Я · 00:01\nДобрый день', chat: '' },
        }),
      id,
    );
    const dialog = page.getByRole('dialog', { name: 'Отправить материалы встречи' });
    await dialog.getByPlaceholder('Добавить email').fill('b@example.test c@example.test');
    await dialog.getByPlaceholder('Добавить email').press('Enter');
    await shot(page, 'email-dialog.png');
    const send = () => dialog.getByRole('button', { name: 'Отправить', exact: true }).click();
    const alert = () => dialog.getByRole('alert');

    await world.backend('email/fail', { recipients: ['c@example.test'] });
    await send();
    await alert().filter({ hasText: 'Не отправлено: c@example.test.' }).waitFor({ timeout: 20_000 });
    assert.deepEqual(await dialog.locator('ul[aria-label="Получатели"] li').allInnerTexts(), ['c@example.test\n×']);
    await world.backend('email/fail', { recipients: [] });

    await world.backend('script', { method: 'POST', path: emailPath, times: 1, status: 502, body: { detail: 'bad gateway' } });
    await send();
    await alert().filter({ hasText: 'Письмо не отправлено' }).waitFor({ timeout: 20_000 });
    await world.backend('script', { method: 'POST', path: emailPath, times: 1, status: 500, body: { detail: 'mail server error' } });
    await send();
    await eventually(async () => (await requests(emailPath)).length === 3, { what: 'the third send' });
    await eventually(async () => (await dialog.getByRole('button', { name: 'Отправить', exact: true }).isEnabled()), { what: 'the end of the third send' });
    await send();
    await eventually(async () => (await page.evaluate(() => window.__meetingDialogs.emailClosed)) === 1, { what: 'the dialog to close after the send' });

    const bodies = (await world.backend(`requests?path=${encodeURIComponent(emailPath)}`)).map((r) => JSON.parse(r.body));
    assert.deepEqual(bodies.map((body) => body.recipients), [['owner@example.test', 'b@example.test', 'c@example.test'], ['c@example.test'], ['c@example.test'], ['c@example.test']]);
    const keys = bodies.map((body) => body.idempotency_key);
    assert.equal(new Set(keys.slice(0, 3)).size, 3, 'a partial send and an "HTTP 502" each take a new key');
    assert.equal(keys[3], keys[2], 'another failure keeps the key');
    // The backend's own list of keys (only the sends it answered itself).
    assert.deepEqual(await world.backend('email/keys'), [keys[0], keys[3]]);
    assert.deepEqual(bodies[0].sections, ['summary']);
    assert.equal(bodies[0].subject, 'Итоги встречи: Планёрка');
    assert.match(bodies[0].composed_html, /data-meeting-email-section="summary"/);
    assert.deepEqual(problems, []);
  });
});
