// The real program serves its embedded pages to the system's Chromium: each
// page arrives with its Content-Security-Policy, the page's own module runs,
// an inline script added on the way does not, code evaluated from text does
// not, and the page may still open its bridge socket.
//
// Run by CTest (BRIVA_ASSISTANT_BINARY names the program), or by hand:
//   BRIVA_ASSISTANT_BINARY=build/src/app/briva-assistant node --test tests/config/
// Needs `npm ci` in tests/config (playwright-core; no browser is downloaded).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { CHROMIUM, CHROMIUM_ARGS } from '../browser/chromium-args.mjs';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  throw new Error('playwright-core is missing: run `npm ci` in tests/config');
}

const binary = process.env.BRIVA_ASSISTANT_BINARY;
if (!binary) throw new Error('set BRIVA_ASSISTANT_BINARY to the built briva-assistant');

const CONFIGURED_POLICY = "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
const PAGES = ['index.html', 'home.html', 'meeting-prompt.html', 'center-guide.html'];
const controlToken = randomBytes(24).toString('hex');

const scratch = mkdtempSync(path.join(os.tmpdir(), 'briva-pages-'));
let backend;
let program;
let programExit;
let context;
let pageBase; // http://127.0.0.1:<port>/w/<token>/
let origin;

// Takes the program's log shipping and warm-up calls so nothing leaves loopback.
function startBackend() {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{}');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]);
}

async function startProgram(backendUrl) {
  const dir = (name) => {
    const d = path.join(scratch, name);
    mkdirSync(d, { recursive: true, mode: 0o700 });
    return d;
  };
  const child = spawn(binary, [], {
    cwd: dir('cwd'),
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      PATH: '/usr/bin:/bin',
      HOME: dir('home'),
      XDG_CONFIG_HOME: dir('config'),
      XDG_DATA_HOME: dir('data'),
      XDG_CACHE_HOME: dir('cache'),
      XDG_RUNTIME_DIR: dir('run'),
      BRIVA_ASSISTANT_BACKEND_URL: backendUrl,
      BRIVA_ASSISTANT_TEST_CONTROL_TOKEN: controlToken,
      BRIVA_ASSISTANT_LOG: 'warn',
      NO_COLOR: '1',
    },
  });
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
  });
  programExit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  const homeUrl = await withTimeout(
    new Promise((resolve, reject) => {
      lines.on('line', (line) => {
        if (line.startsWith('window home: ')) resolve(line.slice('window home: '.length));
      });
      programExit.then(({ code }) => reject(new Error(`program ended (${code}) before showing home: ${errors}`)));
    }),
    20_000,
    'the home window',
  );
  return { child, homeUrl };
}

before(async () => {
  backend = await startBackend();
  const started = await startProgram(`http://127.0.0.1:${backend.address().port}`);
  program = started.child;
  pageBase = started.homeUrl.replace(/[^/]*$/, '');
  origin = new URL(pageBase).origin;
  context = await chromium.launchPersistentContext(path.join(scratch, 'chromium-profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  // Installed through the debugging protocol, so the policy does not apply to it.
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
    });
  });
});

after(async () => {
  await context?.close();
  if (program && program.exitCode === null) {
    await fetch(`${origin}/__test/${controlToken}/exit`, { method: 'POST', body: '{}' }).catch(() => {});
    const ended = await withTimeout(programExit, 10_000, 'the program to exit').catch(() => null);
    if (!ended) program.kill('SIGKILL');
  }
  backend?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const nonces = (text, pattern) => [...text.matchAll(pattern)].map((m) => m[1]).sort();

for (const name of PAGES) {
  test(`${name} loads with its policy and runs only its own code`, async () => {
    const page = await context.newPage();
    try {
      const response = await page.goto(pageBase + name, { waitUntil: 'load' });
      assert.equal(response.status(), 200);
      assert.match(response.headers()['content-type'], /^text\/html/);
      const policy = response.headers()['content-security-policy'];
      assert.ok(policy.startsWith(CONFIGURED_POLICY), policy);
      assert.doesNotMatch(policy, /default-src|connect-src/);

      const body = await response.text();
      assert.doesNotMatch(body, /__BRIVA_[A-Z]+_NONCE__/);
      assert.deepEqual(nonces(policy, /'nonce-(\d+)'/g), nonces(body, /nonce="(\d+)"/g));

      const entry = await page.$('script[type="module"][src]');
      if (entry) {
        assert.match(policy, /; script-src 'self'( '(sha256-[A-Za-z0-9+/]{43}=|nonce-\d+)')*(;|$)/);
        // The page's module mounted its view.
        await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, {
          timeout: 10_000,
        });
      }
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
    } finally {
      await page.close();
    }
  });
}

test('an inline script added to a page does not run, nor code evaluated from text', async () => {
  const page = await context.newPage();
  try {
    // The page passes through unchanged but for one script, under its real headers.
    await page.route(`${pageBase}index.html`, async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace(
        '<head>',
        '<head><script>document.documentElement.dataset.injected = "ran";</script>',
      );
      await route.fulfill({ response, body });
    });
    const response = await page.goto(`${pageBase}index.html`, { waitUntil: 'load' });
    assert.match(response.headers()['content-security-policy'], /script-src 'self'/);
    await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, {
      timeout: 10_000,
    });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.injected), undefined);

    // Code run by the debugging protocol may evaluate text, so the attempt
    // runs later, as the page's own task.
    await page.evaluate(() => {
      setTimeout(() => {
        const outcomes = {};
        try {
          outcomes.eval = String(eval('1 + 1'));
        } catch (e) {
          outcomes.eval = e.name;
        }
        try {
          outcomes.function = String(new Function('return 2')());
        } catch (e) {
          outcomes.function = e.name;
        }
        const added = document.createElement('script');
        added.textContent = 'document.documentElement.dataset.added = "ran";';
        document.head.append(added);
        outcomes.added = document.documentElement.dataset.added ?? 'blocked';
        window.__fromText = outcomes;
      }, 0);
    });
    const evaluated = await (await page.waitForFunction(() => window.__fromText)).jsonValue();
    assert.deepEqual(evaluated, { eval: 'EvalError', function: 'EvalError', added: 'blocked' });

    const violations = await page.evaluate(() => window.__violations);
    assert.ok(
      violations.some((v) => v.directive.startsWith('script-src') && v.blocked === 'inline'),
      JSON.stringify(violations),
    );
    assert.ok(violations.some((v) => v.blocked === 'eval'), JSON.stringify(violations));
  } finally {
    await page.close();
  }
});

test("a page may open its window's bridge socket", async () => {
  const page = await context.newPage();
  try {
    await page.goto(`${pageBase}home.html`, { waitUntil: 'load' });
    const outcome = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const socket = new WebSocket(new URL('__bridge', location.href).href.replace(/^http/, 'ws'));
          socket.onopen = () => {
            socket.close();
            resolve('open');
          };
          socket.onerror = () => resolve('error');
        }),
    );
    assert.equal(outcome, 'open');
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  } finally {
    await page.close();
  }
});

test('paths reach the table decoded, without query, with fallbacks', async () => {
  const get = (suffix) => fetch(pageBase + suffix, { redirect: 'manual' });
  const overlay = await (await get('index.html')).text();
  const blank = (html) => html.replace(/nonce="\d+"/g, 'nonce=""');

  for (const suffix of ['', 'index%2Ehtml', 'index.html?view=1#x', 'meetings/42', 'meetings/42/', 'index']) {
    const response = await get(suffix);
    assert.equal(response.status, 200, suffix);
    assert.ok(response.headers.get('content-security-policy')?.startsWith(CONFIGURED_POLICY), suffix);
    assert.equal(blank(await response.text()), blank(overlay), suffix);
  }
  const home = await get('home');
  assert.equal(home.status, 200);
  assert.match(await home.text(), /<title>[^<]*<\/title>/);

  // The bare window folder gets its slash so that relative asset URLs resolve.
  const bare = await fetch(pageBase.replace(/\/$/, ''), { redirect: 'manual' });
  assert.equal(bare.status, 308);

  const script = overlay.match(/<script type="module" crossorigin src="\.\/([^"]+)"/);
  assert.ok(script, overlay);
  const served = await get(script[1]);
  assert.equal(served.status, 200);
  assert.match(served.headers.get('content-type'), /^text\/javascript/);
  assert.equal(served.headers.get('content-security-policy'), null);
  assert.equal(served.headers.get('x-content-type-options'), 'nosniff');
});
