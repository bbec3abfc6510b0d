// The meeting history list and the Markdown export in Chromium against the
// running program and the fake backend: 120 meetings grouped by day and
// reached by scrolling; a deletion undone sends nothing, one left to expire
// (the page's clock fast-forwarded) sends exactly one DELETE; with export on
// the start-up writes the finished meetings' files into the Documents folder
// of a temporary home and a second start writes nothing new; a folder chosen
// through a fake `zenity` gets a backfill with its count toast. The list and
// the export card are photographed into BRIVA_SHOTS_DIR (when set).
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, shot, signInAtRealm, startHarness } from './harness.mjs';

const VIEWPORT = { width: 1100, height: 820 };
const HOUR = 3_600_000;

const meetingId = (n) => `6f1c1d2e-3a4b-4c5d-8e6f-${String(n).padStart(12, '0')}`;

async function openHome(world, { fakeClock = false } = {}) {
  const context = await world.browser.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  if (fakeClock) await page.clock.install();
  await page.goto(world.homeUrl, { waitUntil: 'load' });
  await signInAtRealm(world, page);
  return { context, page, problems };
}

const requestsTo = async (world, path) => (await world.backend(`requests?path=${encodeURIComponent(path)}&bodies=0`)) ?? [];
const rowIds = (page) => page.locator('[data-meeting-row]').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-meeting-row')));

describe('the meeting history list', { timeout: 240_000 }, () => {
  let world;
  let home;

  before(async () => {
    world = await startHarness({ signIn: true, quickSettings: { onboarding_completed: true, markdown_export_enabled: false } });
    const now = Date.now();
    const meetings = Array.from({ length: 120 }, (_, n) => ({
      id: meetingId(n),
      title: `Planning ${n}`,
      status: 'finished',
      source: 'desktop',
      duration_sec: 60 * (n + 1),
      started_at: new Date(now - n * HOUR - 60_000).toISOString(),
    }));
    await world.backend('meeting-list', { meetings });
    home = await openHome(world, { fakeClock: true });
  });

  after(async () => {
    await home?.context.close();
    await world?.stop();
  });

  it('groups the meetings by day and reaches all 120 by scrolling', async () => {
    const { page } = home;
    await page.locator('[data-meeting-row]').first().waitFor();
    assert.equal((await rowIds(page)).length, 50);
    const headings = await page.locator('section[data-day] h2').allTextContents();
    assert.equal(headings[0], 'Today');
    await shot(page, 'meeting-list.png');
    await eventually(
      async () => {
        await page.locator('[data-meetings-list]').evaluate((list) => list.scrollTo(0, list.scrollHeight));
        return (await rowIds(page)).length === 120;
      },
      { what: 'all 120 meetings after scrolling', timeoutMs: 60_000 },
    );
    assert.equal(new Set(await rowIds(page)).size, 120);
    const days = await page.locator('section[data-day]').count();
    assert.ok(days >= 5, `120 hourly meetings span at least five days, got ${days}`);
    const offsets = (await requestsTo(world, '/api/meetings')).map((r) => r.query.offset);
    assert.ok(offsets.includes('50') && offsets.includes('100'), JSON.stringify(offsets));
  });

  it('an undone deletion sends nothing; an expired one sends exactly one DELETE', async () => {
    const { page } = home;
    await page.locator('[data-meetings-list]').evaluate((list) => list.scrollTo(0, 0));
    const removeRow = async (id) => {
      await page.locator(`[data-meeting-row="${id}"] button[aria-haspopup="menu"]`).click();
      await page.getByRole('menuitem', { name: 'Remove' }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
      await page.locator(`[data-meeting-row="${id}"]`).waitFor({ state: 'detached' });
    };
    const deletes = async (id) => (await requestsTo(world, `/api/meetings/${id}`)).filter((r) => r.method === 'DELETE');

    const first = meetingId(0);
    await removeRow(first);
    await page.getByRole('button', { name: 'Undo' }).click();
    await page.locator(`[data-meeting-row="${first}"]`).waitFor();
    assert.equal((await rowIds(page))[0], first, 'back in its place');
    await page.clock.fastForward(7_000);
    assert.deepEqual(await deletes(first), []);

    const second = meetingId(1);
    await removeRow(second);
    await page.clock.fastForward(5_000);
    assert.deepEqual(await deletes(second), [], 'not before its six seconds');
    await page.clock.fastForward(2_000);
    await eventually(async () => (await deletes(second)).length === 1, { what: 'the DELETE' });
    await page.clock.fastForward(10_000);
    assert.equal((await deletes(second)).length, 1);
    assert.deepEqual(home.problems, []);
  });
});

describe('the Markdown export of finished meetings', { timeout: 240_000 }, () => {
  let world;
  let home;
  let zenityArgs;
  let chosen;

  it('writes the finished meetings at start-up, nothing new at a second start, and backfills a picked folder', async () => {
    // A fake zenity first on the program's PATH: it records its arguments
    // and answers with a folder of the temporary home.
    const bin = join(process.env.TMPDIR ?? '/tmp', `briva-zenity-${process.pid}`);
    mkdirSync(bin, { recursive: true });
    zenityArgs = join(bin, 'args');
    world = await startHarness({ signIn: true, env: { PATH: `${bin}:/usr/bin:/bin` } });
    chosen = join(world.dirs.home, 'Notes Archive');
    writeFileSync(join(bin, 'zenity'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${zenityArgs}'\nprintf '%s\\n' '${chosen}'\n`);
    chmodSync(join(bin, 'zenity'), 0o755);

    const started = new Date(Date.now() - 2 * HOUR);
    started.setUTCSeconds(0, 0);
    await world.backend('meeting-list', {
      meetings: [
        {
          id: meetingId(1),
          title: 'Q3 Review: Budget/Plan',
          status: 'finished',
          started_at: started.toISOString(),
          duration_sec: 3725,
          output_locale: 'en',
          summary: JSON.stringify({ overview: 'Budget agreed.', decisions: ['Ship in May'] }),
          tokens: [{ event_id: 'e1', channel: 'M', is_final: true, stream_id: 's1', segment_id: 'a', text: 'Hello all', recording_ms: 500 }],
          closed_stream_ids: ['s1'],
        },
        { id: meetingId(2), title: '', status: 'finished', started_at: started.toISOString(), duration_sec: 59, output_locale: 'ru' },
        { id: meetingId(3), title: 'Still summarising', status: 'finished', summary_status: 'generating', started_at: started.toISOString() },
        { id: meetingId(4), title: 'Running', status: 'active', started_at: started.toISOString() },
      ],
    });

    const folder = join(world.dirs.home, 'Documents', 'Brivaneth');
    home = await openHome(world);
    const stamp = (d) => `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, '0')}-${String(d.getUTCDate()).padStart(2, '0')}_${String(d.getUTCHours()).padStart(2, '0')}-${String(d.getUTCMinutes()).padStart(2, '0')}`;
    const expected = [`${stamp(started)}_meeting.md`, `${stamp(started)}_q3-review-budget-plan.md`];
    // A write in flight shows as its temporary file: wait for the two names.
    const listed = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : []);
    await eventually(() => JSON.stringify(listed(folder)) === JSON.stringify([...expected].sort()), {
      what: 'two exported files',
      timeoutMs: 30_000,
    });
    const english = readFileSync(join(folder, expected[1]), 'utf8');
    assert.ok(english.startsWith(`---\nid: "${meetingId(1)}"\ntitle: "Q3 Review: Budget/Plan"\n`), english);
    assert.ok(english.includes('duration: "1h 2m"'), english);
    assert.ok(english.includes('## Summary\n\nBudget agreed.\n\n### Decisions\n- Ship in May'), english);
    assert.ok(english.includes('## Transcript\n\n- **Me:** Hello all\n'), english);
    const russian = readFileSync(join(folder, expected[0]), 'utf8');
    assert.ok(russian.includes('title: "Встреча без названия"') && russian.includes('_Транскрипт пуст._'), russian);
    const mtimes = Object.fromEntries(readdirSync(folder).map((name) => [name, statSync(join(folder, name)).mtimeMs]));

    // A second start: the folder already holds both meetings.
    const writesBefore = (await requestsTo(world, `/api/meetings/${meetingId(1)}`)).length;
    await home.page.reload({ waitUntil: 'load' });
    await home.page.locator('[data-meeting-row]').first().waitFor();
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    assert.deepEqual(readdirSync(folder).sort(), expected.sort());
    for (const name of readdirSync(folder)) assert.equal(statSync(join(folder, name)).mtimeMs, mtimes[name], name);
    assert.equal((await requestsTo(world, `/api/meetings/${meetingId(1)}`)).length, writesBefore, 'no meeting read again');

    // Another folder through the desktop's picker.
    await eventually(async () => {
      await world.control('/emit', { target: 'home', event: 'open-settings', payload: 'general' });
      return home.page.getByRole('dialog').isVisible();
    }, { what: 'the settings dialog' });
    const card = home.page.locator('section', { has: home.page.getByRole('heading', { name: 'Saving meetings' }) });
    await card.scrollIntoViewIfNeeded();
    // The program's default folder arrives after the card's first paint.
    await eventually(async () => (await card.locator('[data-markdown-dir]').getAttribute('title')) === folder, {
      what: `the card to show ${folder}`,
    });
    await shot(home.page, 'markdown-export-section.png');
    await card.locator('[data-pick-markdown-dir]').click();
    await home.page.getByText('Meetings saved as Markdown: 2').waitFor({ timeout: 30_000 });
    assert.deepEqual(readdirSync(chosen).sort(), expected.sort());
    assert.equal(readFileSync(zenityArgs, 'utf8'), `--file-selection\n--directory\n--filename=${folder}/\n`);
    assert.equal(await card.locator('[data-markdown-dir]').getAttribute('title'), chosen);
    assert.deepEqual(home.problems, []);
  });

  after(async () => {
    await home?.context.close();
    await world?.stop();
  });
});
