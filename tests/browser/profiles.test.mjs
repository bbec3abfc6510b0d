// The profiles dialog and the knowledge base in Chromium against the running
// program and the fake backend (its profiles and knowledge-base routes):
// "Profiles" in the account menu opens the dialog; a profile made from the
// "Sales" preset carries the preset's texts in the UI language; typing its
// instruction sends one PATCH half a second after the last key; a TXT, a
// DOCX and a PDF made here are sent as text, each read in a worker of its
// own, listed and previewed; a PDF with only an image gives the scanned-PDF
// message; a DOCX declaring 199 MiB of text and a PDF of 100,000 pages are
// refused with their reasons. The dialog is photographed into
// BRIVA_SHOTS_DIR (when set) for a check by eye.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { deflateRawSync, deflateSync } from 'node:zlib';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { aroundBridgeInvoke, eventually, shot, signInAtRealm, startHarness } from './harness.mjs';

const VIEWPORT = { width: 1200, height: 820 };
const SALES_PROMPT_START = 'You help with sales: on a call or at a meeting with a client';

// ---- files made here

function crc32(bytes) {
  let crc = -1;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ -1) >>> 0;
}

// A ZIP archive with the entries deflated.
function zip(entries) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const raw = Buffer.from(text, 'utf8');
    const data = deflateRawSync(raw);
    const fileName = Buffer.from(name, 'utf8');
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(crc32(raw), 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(raw.length, 22);
    local.writeUInt16LE(fileName.length, 26);
    locals.push(local, fileName, data);
    const record = Buffer.alloc(46);
    record.writeUInt32LE(0x02014b50, 0);
    record.writeUInt16LE(20, 4);
    record.writeUInt16LE(20, 6);
    record.writeUInt16LE(8, 10);
    record.writeUInt32LE(crc32(raw), 16);
    record.writeUInt32LE(data.length, 20);
    record.writeUInt32LE(raw.length, 24);
    record.writeUInt16LE(fileName.length, 28);
    record.writeUInt32LE(offset, 42);
    central.push(record, fileName);
    offset += 30 + fileName.length + data.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

function docx(paragraphs) {
  const body = paragraphs.map((text) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`).join('');
  return zip([
    ['[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'],
    ['word/document.xml', `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`],
  ]);
}

async function textPdf(lines) {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const page = pdf.addPage([400, 300]);
  lines.forEach((line, index) => page.drawText(line, { x: 40, y: 250 - index * 16, size: 12, font }));
  return Buffer.from(await pdf.save());
}

// A grey 8x8 PNG, as a scanner would leave a page without text.
function png() {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(8, 0);
  header.writeUInt32BE(8, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // greyscale
  const rows = Buffer.concat(Array.from({ length: 8 }, () => Buffer.from([0, ...Array(8).fill(0x80)])));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// A DOCX of ~0.5 MB whose document declares 199 MiB of paragraphs.
function docxBomb() {
  const paragraph = '<w:p><w:r><w:t>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</w:t></w:r></w:p>';
  const size = Math.floor((199 * 1024 * 1024) / paragraph.length) * paragraph.length;
  const data = deflateRawSync(Buffer.alloc(size, paragraph));
  const name = Buffer.from('word/document.xml');
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(size, 22);
  local.writeUInt16LE(name.length, 26);
  const record = Buffer.alloc(46);
  record.writeUInt32LE(0x02014b50, 0);
  record.writeUInt16LE(20, 4);
  record.writeUInt16LE(20, 6);
  record.writeUInt16LE(8, 10);
  record.writeUInt32LE(data.length, 20);
  record.writeUInt32LE(size, 24);
  record.writeUInt16LE(name.length, 28);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + name.length, 12);
  end.writeUInt32LE(30 + name.length + data.length, 16);
  return Buffer.concat([local, name, data, record, name, end]);
}

// A PDF of `pages` empty pages, written out with its cross-reference table.
function emptyPagesPdf(pages) {
  const objects = [];
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[2] = `<< /Type /Pages /Count ${pages} /Kids [${Array.from({ length: pages }, (_, i) => `${3 + i} 0 R`).join(' ')}] >>`;
  for (let i = 0; i < pages; i += 1) objects[3 + i] = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>';
  const parts = ['%PDF-1.4\n'];
  const offsets = [];
  let length = parts[0].length;
  for (let number = 1; number < objects.length; number += 1) {
    offsets[number] = length;
    const object = `${number} 0 obj\n${objects[number]}\nendobj\n`;
    parts.push(object);
    length += object.length;
  }
  parts.push(`xref\n0 ${objects.length}\n0000000000 65535 f \n`);
  for (let number = 1; number < objects.length; number += 1) parts.push(`${String(offsets[number]).padStart(10, '0')} 00000 n \n`);
  parts.push(`trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`);
  return Buffer.from(parts.join(''), 'latin1');
}

async function imagePdf() {
  const pdf = await PDFDocument.create();
  const image = await pdf.embedPng(png());
  pdf.addPage([400, 300]).drawImage(image, { x: 0, y: 0, width: 400, height: 300 });
  return Buffer.from(await pdf.save());
}

// ---- the page

// The page's clock at each edit of the instruction and at each PATCH the
// page asks the program for.
function recordEdits() {
  window.__instructionEditsMs = [];
  document.addEventListener('input', (event) => {
    if (event.target?.getAttribute?.('aria-label') === 'Instruction for the assistant') window.__instructionEditsMs.push(Date.now());
  });
}
const recordPatches = aroundBridgeInvoke((invoke, cmd, args) => {
  window.__profilePatchMs ??= [];
  if (cmd === 'meetings_api_request' && args?.method === 'PATCH') window.__profilePatchMs.push(Date.now());
  return invoke(cmd, args);
});

async function signIn(world) {
  const context = await world.browser.newContext({ viewport: VIEWPORT, colorScheme: 'light' });
  await context.addInitScript(recordEdits);
  await context.addInitScript(recordPatches);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  // The extraction workers: started from the pages' own files, one per
  // file, ended after it.
  const extractionWorkers = [];
  page.on('worker', (worker) => {
    if (!/extract-worker/.test(worker.url())) return;
    const record = { url: worker.url(), closed: false };
    extractionWorkers.push(record);
    worker.on('close', () => {
      record.closed = true;
    });
  });
  await page.goto(world.homeUrl, { waitUntil: 'load' });
  await signInAtRealm(world, page);
  return { context, page, problems, extractionWorkers };
}

const requestsTo = async (world, path) => (await world.backend(`requests?path=${encodeURIComponent(path)}`)) ?? [];

describe('profiles and the knowledge base against the program', { timeout: 240_000 }, () => {
  let world;
  let home;

  before(async () => {
    world = await startHarness({ signIn: true });
    home = await signIn(world);
  });

  after(async () => {
    await home?.context.close();
    await world?.stop();
  });

  it('opens from the account menu and makes a profile from the Sales preset in the UI language', async () => {
    const { page } = home;
    await page.click('header button[aria-label^="Profile menu"]');
    await page.getByRole('menuitem', { name: 'Profiles' }).click();
    const dialog = page.getByRole('dialog', { name: 'Profiles' });
    await dialog.getByRole('button', { name: 'Profile templates' }).click();
    await dialog.getByRole('button', { name: /^Sales/ }).click();
    await dialog.getByRole('button', { name: 'Add profile' }).click();
    await dialog.getByLabel('Profile name').waitFor();
    const [created] = await eventually(
      async () => {
        const posts = (await requestsTo(world, '/api/profiles')).filter((r) => r.method === 'POST');
        return posts.length > 0 ? posts : null;
      },
      { what: 'the POST of the new profile' },
    );
    const body = JSON.parse(created.body);
    assert.equal(body.name, 'Sales');
    assert.ok(body.prompt.startsWith(SALES_PROMPT_START), body.prompt);
    assert.deepEqual(
      body.notes_template.map((s) => s.title),
      ['Tasks', 'Agreements', 'Objections', 'Next step'],
    );
    assert.equal(await dialog.getByLabel('Profile name').inputValue(), 'Sales');
  });

  it('sends one PATCH half a second after the last key of the instruction', async () => {
    const { page } = home;
    const dialog = page.getByRole('dialog', { name: 'Profiles' });
    const instruction = dialog.getByRole('textbox', { name: 'Instruction for the assistant' });
    const patchesWith = async (prompt) =>
      (await requestsTo(world, '/api/profiles/p-1')).filter((r) => r.method === 'PATCH' && JSON.parse(r.body).prompt === prompt);
    // Whether the page may have saved in the middle of the word is for the
    // page's own clock to say: a loaded machine can hand it the keys more
    // than half a second apart. Such a try is typed again.
    for (let attempt = 1; ; attempt += 1) {
      const cleared = (await patchesWith('')).length;
      await instruction.fill('');
      // Clearing is an edit too: let it go out first.
      await eventually(async () => (await patchesWith('')).length > cleared, { what: 'the PATCH of the cleared instruction' });
      const before = (await requestsTo(world, '/api/profiles/p-1')).filter((r) => r.method === 'PATCH').length;
      await page.evaluate(() => {
        window.__instructionEditsMs = [];
        window.__profilePatchMs = [];
      });
      await instruction.pressSequentially('Be brief', { delay: 60 });
      await eventually(async () => (await patchesWith('Be brief')).length > 0 || (await page.evaluate(() => window.__profilePatchMs.length)) > 1, {
        what: 'the PATCH of the instruction',
      });
      const edits = await page.evaluate(() => window.__instructionEditsMs);
      const gaps = edits.slice(1).map((ms, index) => ms - edits[index]);
      if (Math.max(...gaps) >= 450) {
        assert.ok(attempt < 5, `the keys came too far apart to check one save in ${attempt} tries: ${gaps.join(', ')} ms`);
        continue;
      }
      // Nothing more follows.
      await new Promise((resolve) => setTimeout(resolve, 1_000));
      const all = (await requestsTo(world, '/api/profiles/p-1')).filter((r) => r.method === 'PATCH');
      assert.equal(all.length, before + 1, 'one PATCH for the whole word');
      assert.deepEqual(JSON.parse(all.at(-1).body), { prompt: 'Be brief' });
      const [sent] = await page.evaluate(() => window.__profilePatchMs);
      assert.ok(sent - edits.at(-1) >= 495, `sent ${sent - edits.at(-1)} ms after the last key`);
      return;
    }
  });

  it('uploads a TXT, a DOCX and a PDF as text, lists them and shows what the assistant sees', async () => {
    const { page } = home;
    const dialog = page.getByRole('dialog', { name: 'Profiles' });
    await dialog.getByText('Empty for now: upload files and the assistant will rely on them.').waitFor();
    const files = [
      { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('Цены на 2025 год\nБазовый тариф: 100') },
      { name: 'script.docx', mimeType: 'application/octet-stream', buffer: docx(['Greeting first', 'Then &amp; only then the offer']) },
      { name: 'prices.pdf', mimeType: 'application/pdf', buffer: await textPdf(['Price list', 'Basic plan 100']) },
    ];
    await dialog.locator('input[type="file"]').setInputFiles(files);
    const uploads = await eventually(async () => {
      const list = await requestsTo(world, '/api/kb/upload-text');
      return list.length >= 3 && list;
    }, { what: 'three upload-text requests', timeoutMs: 30_000 });
    assert.deepEqual(
      uploads.map((r) => JSON.parse(r.body)),
      [
        { profile_id: 'p-1', doc_name: 'notes.txt', text: 'Цены на 2025 год\nБазовый тариф: 100', original_bytes: files[0].buffer.length },
        { profile_id: 'p-1', doc_name: 'script.docx', text: 'Greeting first\n\nThen & only then the offer', original_bytes: files[1].buffer.length },
        { profile_id: 'p-1', doc_name: 'prices.pdf', text: 'Price list\nBasic plan 100', original_bytes: files[2].buffer.length },
      ],
    );
    const rows = dialog.locator('li', { has: page.getByRole('button', { name: 'Delete file' }) });
    await eventually(async () => (await rows.count()) === 3, { what: 'the reloaded list' });
    assert.equal(home.extractionWorkers.length, 3, 'one worker per file');
    for (const worker of home.extractionWorkers) assert.ok(worker.url.startsWith(new URL(world.homeUrl).origin), worker.url);
    await eventually(async () => home.extractionWorkers.every((worker) => worker.closed), { what: 'the workers to end' });
    await dialog.getByRole('button', { name: 'prices.pdf' }).click();
    const preview = page.getByRole('dialog', { name: 'prices.pdf' });
    await preview.getByText('Basic plan 100').waitFor();
    await shot(page, 'profiles-kb-preview.png');
    await preview.getByRole('button', { name: 'Close' }).click();
    await shot(page, 'profiles-dialog.png');
  });

  it('names a PDF with only an image a scan without text', async () => {
    const dialog = home.page.getByRole('dialog', { name: 'Profiles' });
    const before = (await requestsTo(world, '/api/kb/upload-text')).length;
    await dialog.locator('input[type="file"]').setInputFiles([{ name: 'scan.pdf', mimeType: 'application/pdf', buffer: await imagePdf() }]);
    await dialog.getByText("Couldn't extract text: this looks like a scanned PDF without a text layer").waitFor({ timeout: 30_000 });
    assert.equal((await requestsTo(world, '/api/kb/upload-text')).length, before);
    assert.deepEqual(home.problems, []);
  });

  it('refuses a DOCX declaring 199 MiB of text and a PDF of 100,000 pages, each with its reason', async () => {
    const dialog = home.page.getByRole('dialog', { name: 'Profiles' });
    const before = (await requestsTo(world, '/api/kb/upload-text')).length;
    const workers = home.extractionWorkers.length;
    const files = [
      { name: 'bomb.docx', mimeType: 'application/octet-stream', buffer: docxBomb() },
      { name: 'pages.pdf', mimeType: 'application/pdf', buffer: emptyPagesPdf(100_000) },
    ];
    assert.ok(files[0].buffer.length < 1024 * 1024, `the DOCX is ${files[0].buffer.length} bytes`);
    await dialog.locator('input[type="file"]').setInputFiles(files);
    await dialog
      .getByText(
        'Uploaded 0 of 2. Failed: bomb.docx: The file has too much text (up to ~800 pages are supported); pages.pdf: The PDF has too many pages (up to 10,000 are supported)',
      )
      .waitFor({ timeout: 120_000 });
    assert.equal((await requestsTo(world, '/api/kb/upload-text')).length, before);
    assert.equal(home.extractionWorkers.length, workers + 2, 'one worker per file');
    await eventually(async () => home.extractionWorkers.every((worker) => worker.closed), { what: 'the workers to end' });
    assert.deepEqual(home.problems, []);
  });
});
