// The update check of the settings in Chromium against the running program:
// the program reads its manifest from a server of this test on 127.0.0.1
// (BRIVA_ASSISTANT_UPDATE_ENDPOINT, honoured only under the test control
// surface) and checks it with a key made here by the minisign tool.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { answerSessionWithUser, eventually, startHarness } from './harness.mjs';

const MANIFEST_PATH = '/updates/latest.json';

// A fresh minisign key pair; the public key as its key line.
function makeUpdateKey(dir) {
  const pub = join(dir, 'update.pub');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', join(dir, 'update.key')], { stdio: 'ignore' });
  const keyLine = readFileSync(pub, 'utf8').trim().split('\n')[1];
  assert.match(keyLine ?? '', /^RW[A-Za-z0-9+/=]+$/);
  return keyLine;
}

// Serves the manifest of `version`, which the test sets once it knows the
// running version. Counts the requests.
function startManifestServer() {
  const served = { version: '0.0.1', requests: 0 };
  const server = http.createServer((req, res) => {
    if (req.method !== 'GET' || req.url !== MANIFEST_PATH) {
      res.writeHead(404).end();
      return;
    }
    served.requests += 1;
    const manifest = {
      version: served.version,
      notes: 'nothing new',
      pub_date: '2026-01-01T00:00:00Z',
      platforms: {},
    };
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      resolve({ served, url: `http://127.0.0.1:${server.address().port}${MANIFEST_PATH}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

const toastTexts = (page) => page.$$eval('[data-sonner-toast]', (toasts) => toasts.map((toast) => toast.textContent));

describe('the update check in Chromium', { timeout: 120_000 }, () => {
  let keysDir;
  let manifest;
  let harness;

  before(async () => {
    keysDir = mkdtempSync(join(tmpdir(), 'briva-update-keys-'));
    const publicKey = makeUpdateKey(keysDir);
    manifest = await startManifestServer();
    harness = await startHarness({
      env: { BRIVA_ASSISTANT_UPDATE_ENDPOINT: manifest.url, BRIVA_ASSISTANT_UPDATE_PUBKEY: publicKey },
    });
  });

  after(async () => {
    await harness?.stop();
    await manifest?.close();
    if (keysDir) rmSync(keysDir, { recursive: true, force: true });
  });

  it('pressing «Проверить обновления» against the loopback manifest shows «У вас последняя версия.»', async () => {
    const context = await harness.browser.newContext({ viewport: { width: 1100, height: 820 } });
    try {
      await context.addInitScript(answerSessionWithUser);
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(error.message));
      await page.goto(harness.homeUrl, { waitUntil: 'load' });
      await eventually(async () => (await harness.windowState('home'))?.page_connected, { what: 'the home page to connect' });
      const dialog = page.getByRole('dialog');
      await eventually(
        async () => {
          await harness.control('/emit', { target: 'home', event: 'open-settings', payload: 'general' });
          return dialog.isVisible();
        },
        { what: 'the settings dialog' },
      );

      // A fresh profile speaks English; the texts under test are the Russian sources.
      await dialog.getByLabel('Interface language').selectOption('ru');
      await dialog.getByRole('heading', { name: 'Основные' }).waitFor();

      // The manifest offers exactly the running version: nothing newer.
      const versionRow = dialog.getByText(/^Вы используете версию .+\.$/);
      await versionRow.waitFor();
      const [, running] = /^Вы используете версию (.+)\.$/.exec(await versionRow.textContent());
      manifest.served.version = running;

      const button = dialog.getByRole('button', { name: 'Проверить обновления' });
      await button.click();
      await eventually(async () => (await toastTexts(page)).includes('У вас последняя версия.'), {
        what: 'the up-to-date toast',
      });
      assert.equal(manifest.served.requests, 1, 'the program asked the test server, once');
      await dialog.getByRole('button', { name: 'Проверить обновления' }).waitFor();
      assert.equal(await button.isEnabled(), true);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
