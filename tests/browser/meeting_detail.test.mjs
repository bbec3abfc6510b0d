// The meeting detail in Chromium against the running program and the fake
// backend, in the Russian interface: a first summary asked once for a
// finished meeting with 45 confirmed words and never for one with 30; a live
// page that replaces the transcript from its middle, also in the search
// results; older lines loaded by scrolling up with the first visible line in
// place; an inline summary edit saved once; a regeneration with two choices
// and free text; the regeneration limit; the 180-minute cap; and the undo of
// a resume whose overlay could not open. The three tabs are photographed
// into BRIVA_SHOTS_DIR (when set).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, shot, signInAtRealm, startHarness } from './harness.mjs';

const RUSSIAN = { onboarding_completed: true, ui_locale: 'ru', ui_locale_initialized: true, ui_locale_policy_version: 2 };
const VIEWPORT = { width: 1100, height: 820 };
const STARTED = Date.parse('2025-03-04T09:30:00Z');

const meetingId = (n) => `7a2b3c4d-5e6f-4a1b-8c2d-${String(n).padStart(12, '0')}`;

// One final line per token, `words` words each, 4 s apart.
function lineTokens(count, { words = 5, text = (n) => Array.from({ length: words }, (_, w) => `слово${n}_${w}`).join(' ') } = {}) {
  return Array.from({ length: count }, (_, index) => {
    const n = index + 1;
    return { event_id: `e${n}`, channel: n % 2 === 0 ? 'K' : 'M', speaker: n % 2 === 0 ? '2' : null, is_final: true, stream_id: 's1', segment_id: `g${n}`, text: text(n), recording_ms: n * 4_000 };
  });
}

const finished = (fields) => ({ status: 'finished', title: 'Планёрка', started_at: new Date(STARTED).toISOString(), duration_sec: 1_260, closed_stream_ids: ['s1'], ...fields });

describe('the meeting detail', { timeout: 300_000 }, () => {
  let world;
  let page;
  const problems = [];

  const requests = async (path, method) =>
    ((await world.backend(`requests?path=${encodeURIComponent(path)}`)) ?? []).filter((r) => method === undefined || r.method === method);
  const toasts = () => page.$$eval('[data-sonner-toast]', (shown) => shown.map((toast) => toast.textContent));
  const open = async (id) => {
    await page.evaluate((hash) => {
      window.location.hash = hash;
    }, `#/meetings/${id}`);
    await page.locator(`[data-screen="meeting-detail"][data-meeting-id="${id}"] [role="tablist"]`).waitFor();
  };
  const tab = (name) => page.getByRole('tab', { name }).click();
  // A finished meeting with a summary, opened once its overview shows.
  const openSummarised = async (n, overview, fields = {}) => {
    const id = meetingId(n);
    await world.backend(`meetings/${id}`, finished({ tokens: lineTokens(9), summary: JSON.stringify({ overview }), ...fields }));
    await open(id);
    await page.getByText(overview).waitFor();
    return id;
  };

  before(async () => {
    world = await startHarness({ signIn: true, quickSettings: RUSSIAN });
    const context = await world.browser.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(world.homeUrl, { waitUntil: 'load' });
    await signInAtRealm(world, page, { menuLabel: 'Меню профиля' });
  });

  after(async () => {
    await world?.stop();
  });

  it('asks once for a first summary with 45 confirmed words, without a toast, and shows it on all three tabs', async () => {
    const id = meetingId(1);
    await world.backend(`meetings/${id}`, finished({ tokens: lineTokens(9) }));
    await world.backend(`transcripts/${id}`, {
      turns: [
        { id: 1, meeting_id: id, ts_ms: STARTED + 95_000, button: 'help', question: null, response: 'Предложите **сроки** и бюджет.', sources: [{ id: 3, ts_ms: STARTED + 12_000, channel: 'M', text: 'слово3_0 слово3_1' }] },
        { id: 2, meeting_id: id, ts_ms: STARTED + 400_000, button: 'freeform', question: 'Что решили по бюджету?', response: 'Бюджет утвердили.' },
      ],
    });
    await open(id);
    await page.locator('[data-summary-shape="classic"]').waitFor();
    const asked = await requests(`/api/meetings/${id}/regenerate-summary`, 'POST');
    assert.equal(asked.length, 1);
    assert.equal(JSON.parse(asked[0].body).initial, true);
    assert.ok(!(await toasts()).some((text) => text.includes('Сводка обновлена')), JSON.stringify(await toasts()));
    assert.match(await page.locator('[data-meeting-date]').textContent(), /2025.* · 21 мин$/);
    await shot(page, 'meeting-detail-summary.png');
    await tab('Транскрипт');
    await page.locator('[data-line-id]').nth(8).waitFor();
    await shot(page, 'meeting-detail-transcript.png');
    await tab('Чат');
    await page.locator('[data-turn-id="2"]').waitFor();
    assert.equal(await page.locator('[data-turn-id="1"] [data-turn-label]').textContent(), 'Помощь');
    await shot(page, 'meeting-detail-chat.png');
    await tab('Сводка');
    assert.equal((await requests(`/api/meetings/${id}/regenerate-summary`, 'POST')).length, 1);
  });

  it('saves an inline summary edit once and says "Сохранено"', async () => {
    const id = meetingId(1);
    const overview = page.locator('[data-summary-shape="classic"] [data-editable]').first();
    await overview.click();
    const field = page.locator('[data-summary-shape="classic"] textarea[data-editing]');
    await field.fill('Договорились о бюджете.');
    await field.evaluate((element) => element.blur());
    await page.getByText('Сохранено').waitFor();
    const patches = await eventually(async () => {
      const sent = await requests(`/api/meetings/${id}`, 'PATCH');
      return sent.length > 0 && sent;
    }, { what: 'the summary save' });
    assert.equal(patches.length, 1);
    assert.equal(JSON.parse(patches[0].body).summary.overview, 'Договорились о бюджете.');
    assert.equal(await overview.textContent(), 'Договорились о бюджете.');
  });

  it('sends "Короче" with "По темам" and free text as one instruction with the concise level', async () => {
    const id = meetingId(1);
    await page.locator('[data-regenerate]').click();
    const dialog = page.getByRole('dialog', { name: 'Обновить сводку' });
    await dialog.getByRole('button', { name: 'Короче' }).click();
    await dialog.getByRole('button', { name: 'По темам' }).click();
    await dialog.getByRole('textbox').fill('одним абзацем');
    await dialog.locator('[data-regenerate-run]').click();
    await dialog.waitFor({ state: 'detached' });
    const sent = (await requests(`/api/meetings/${id}/regenerate-summary`, 'POST')).map((r) => JSON.parse(r.body));
    assert.equal(sent.length, 2);
    assert.deepEqual(
      { instruction: sent[1].instruction, detail_level: sent[1].detail_level, initial: sent[1].initial },
      { instruction: 'одним абзацем. сделай короче, только самое важное. сгруппируй по темам, а не по порядку разговора', detail_level: 'concise', initial: false },
    );
    await page.getByText('Сводка обновлена').waitFor();
    await page.getByText('Summary (concise).').waitFor();
  });

  it('shows "Сводки нет." for 30 confirmed words, without the regenerate button, and asks for nothing', async () => {
    const id = meetingId(2);
    await world.backend(`meetings/${id}`, finished({ tokens: lineTokens(6) }));
    await open(id);
    await page.getByText('Сводки нет.').waitFor();
    await page.getByText('В записи меньше 40 слов. Этого мало для содержательной сводки. Транскрипт сохранён.').waitFor();
    assert.equal(await page.locator('[data-regenerate]').count(), 0);
    assert.deepEqual(await requests(`/api/meetings/${id}/regenerate-summary`), []);
  });

  it('disables "Обновить" with the limit tooltip when no regeneration is left', async () => {
    await openSummarised(3, 'Итог', { summary_remaining_today: 0 });
    const button = page.locator('[data-regenerate]');
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.getAttribute('aria-label'), 'Обновить сводку, лимит 3 обновления в день исчерпан');
    assert.equal(await button.locator('xpath=..').getAttribute('title'), 'Лимит обновлений сводки исчерпан: 3 в день.');
  });

  it('replaces the live transcript from the middle, in the lines and in the search results', async () => {
    const id = meetingId(4);
    await world.backend(`meetings/${id}`, { status: 'active', title: 'Идёт', started_at: new Date(STARTED).toISOString(), duration_sec: 0, tokens: lineTokens(6, { text: (n) => `альфа ${n}` }) });
    await open(id);
    await tab('Транскрипт');
    await page.locator('[data-transcript-lines] [data-line-id]').nth(5).waitFor();
    await page.locator('[data-transcript-search]').fill('альфа');
    await page.locator('[data-search-status]', { hasText: '6 найдено' }).waitFor();

    // Lines 4 and 5 are rewritten and line 6 is gone; the backend says so
    // from line 4's time on.
    await world.backend(`meetings/${id}`, {
      tokens: [
        { ...lineTokens(6)[3], text: 'бета 4' },
        { ...lineTokens(6)[4], text: 'бета 5' },
        { ...lineTokens(6)[5], text: '' },
      ],
    });
    await world.backend(`transcripts/${id}`, { replace_from_ms: STARTED + 16_000 });
    await page.locator('[data-search-status]', { hasText: '3 найдено' }).waitFor();
    const shownTexts = () => page.locator('[data-line-text]').allTextContents();
    assert.deepEqual(await shownTexts(), ['альфа 1', 'альфа 2', 'альфа 3']);
    await page.locator('[data-transcript-search]').fill('бета');
    await page.locator('[data-search-status]', { hasText: '2 найдено' }).waitFor();
    await page.locator('[data-transcript-search]').fill('');
    await eventually(async () => JSON.stringify(await shownTexts()) === JSON.stringify(['альфа 1', 'альфа 2', 'альфа 3', 'бета 4', 'бета 5']), {
      what: 'the replaced lines',
    });
    const live = await requests(`/api/meetings/${id}/transcript/page`, 'GET');
    assert.ok(live.some((r) => r.query.after !== undefined), 'the live page was asked after a cursor');
  });

  it('loads older lines when scrolled up and keeps the first visible line in place', async () => {
    const id = meetingId(5);
    await world.backend(`meetings/${id}`, finished({ tokens: lineTokens(150), summary: JSON.stringify({ overview: 'Длинная встреча' }) }));
    await open(id);
    await tab('Транскрипт');
    const lines = page.locator('[data-transcript-lines] [data-line-id]');
    await lines.nth(59).waitFor();
    assert.equal(await lines.count(), 60);
    const scroller = page.locator('[data-transcript-scroll]');
    await eventually(async () => (await scroller.evaluate((element) => element.scrollTop)) > 0, { what: 'the view at the newest line' });
    // Up to the first loaded line, which stays where it is once older ones come in.
    const firstId = await lines.first().getAttribute('data-line-id');
    const place = async () =>
      page.evaluate((lineId) => {
        const scroll = document.querySelector('[data-transcript-scroll]');
        return document.querySelector(`[data-line-id="${lineId}"]`).getBoundingClientRect().top - scroll.getBoundingClientRect().top + scroll.scrollTop;
      }, firstId);
    // Where the line stands on screen once the view is at its top.
    const atTop = await place();
    await scroller.evaluate((element) => element.scrollTo(0, 0));
    await eventually(async () => (await lines.count()) === 120, { what: 'the older page' });
    const onScreen = await page.evaluate((lineId) => {
      const scroll = document.querySelector('[data-transcript-scroll]');
      return document.querySelector(`[data-line-id="${lineId}"]`).getBoundingClientRect().top - scroll.getBoundingClientRect().top;
    }, firstId);
    assert.ok(Math.abs(onScreen - atTop) <= 2, `the first visible line moved from ${atTop} to ${onScreen} px`);
    assert.ok((await scroller.evaluate((element) => element.scrollTop)) > 1_000, 'the view stayed on the line, not at the new top');
    const older = (await requests(`/api/meetings/${id}/transcript/page`, 'GET')).filter((r) => r.query.before !== undefined);
    assert.deepEqual(older.map((r) => [r.query.before, r.query.limit]), [['before:90', '60']]);
  });

  it('cannot resume a meeting of 10,800 s and sends nothing', async () => {
    const id = await openSummarised(6, 'Три часа', { duration_sec: 10_800 });
    const resume = page.locator('[data-resume]');
    assert.equal(await resume.textContent(), 'Продолжить');
    assert.equal(await resume.isDisabled(), true);
    assert.equal(await resume.locator('xpath=..').getAttribute('title'), '180 минут, это максимум для одной встречи, лимит исчерпан');
    await resume.click({ force: true });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(await requests(`/api/meetings/${id}/resume`), []);
  });

  it('undoes a resume whose overlay could not open after the backend transitioned', async () => {
    const id = await openSummarised(7, 'Продолжим', { duration_sec: 120 });
    // Another meeting gets bound after the page checked: the overlay refuses.
    await world.control('/bind-meeting', { meetingId: meetingId(99) });
    await page.locator('[data-resume]').click();
    // The overlay's refusal asks to finish the running meeting first.
    await page.getByText('Сначала завершите текущую встречу').waitFor();
    const undo = await eventually(async () => {
      const sent = await requests(`/api/meetings/${id}/finish`, 'PATCH');
      return sent.length > 0 && sent;
    }, { what: 'the undo PATCH' });
    assert.deepEqual(JSON.parse(undo[0].body), { duration_sec: 120 });
    assert.equal((await requests(`/api/meetings/${id}/resume`, 'POST')).length, 1);
    assert.equal((await world.backend(`meetings/${id}`)).record.status, 'finished');
    // The bound meeting now shows as running.
    await page.locator('[data-resume]', { hasText: 'Вернуться во встречу' }).waitFor();
    assert.deepEqual(problems, []);
  });
});
