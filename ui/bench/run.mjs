// Builds the benchmark page, serves it on 127.0.0.1 and times the hostile
// inputs in Chromium: `node bench/run.mjs` from ui/ (the browser tests'
// playwright-core drives Debian's Chromium).
import { createReadStream, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const require = createRequire(join(here, '../../tests/browser/package.json'));
const { chromium } = require('playwright-core');
const { CHROMIUM, CHROMIUM_ARGS } = await import('../../tests/browser/chromium-args.mjs');

const out = mkdtempSync(join(tmpdir(), 'briva-bench-'));
process.env.BENCH_OUT = out;
await build({ configFile: join(here, 'vite.config.ts') });

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.mjs': 'text/javascript' };
const server = createServer((request, response) => {
  const path = normalize(join(out, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
  if (!path.startsWith(out) || !existsSync(path)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
  createReadStream(path).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/hostile.html`;

const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(url);
  await page.waitForFunction(() => 'bench' in window);
  const answers = await page.evaluate(() => window.bench.answers);
  console.log(`answers (render to layout, best and worst of ${rounds}):`);
  for (const name of answers) {
    const runs = [];
    for (let round = 0; round < rounds; round += 1) runs.push(await page.evaluate((which) => window.bench.renderAnswer(which), name));
    const times = runs.map((run) => run.ms).sort((a, b) => a - b);
    console.log(`  ${name.padEnd(24)} ${times[0].toFixed(0).padStart(6)} ms  ${times.at(-1).toFixed(0).padStart(6)} ms  (${runs[0].chars} characters shown)`);
  }
  console.log(`files (worker to answer, best and worst of ${rounds}):`);
  for (const kind of ['docx', 'pdf']) {
    const runs = [];
    for (let round = 0; round < rounds; round += 1) runs.push(await page.evaluate((which) => window.bench.extractFile(which), kind));
    const times = runs.map((run) => run.ms).sort((a, b) => a - b);
    const gap = Math.max(...runs.map((run) => run.longestPageGapMs));
    console.log(
      `  ${kind.padEnd(5)} ${(runs[0].bytes / 1024).toFixed(0)} KiB: ${runs[0].outcome}, ${times[0].toFixed(0)} ms .. ${times.at(-1).toFixed(0)} ms; longest pause of the page ${gap.toFixed(0)} ms`,
    );
  }
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
