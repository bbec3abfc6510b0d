// The run command's launcher: the local stack around a program, or the
// program alone when a backend is configured. A small Node script stands in
// for the program and reports what it was told.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DEMO_LOGIN } from './demo-account.mjs';
import { backendConfigured, instanceFolder, instanceRunning, localStackEnv, parseStartArgs, useColour, welcomeBlock } from './start.mjs';

const ACCOUNT_LINE = `local stack: sign in as "${DEMO_LOGIN.name}" with the password "${DEMO_LOGIN.password}"`;

const START = fileURLToPath(new URL('./start.mjs', import.meta.url));

describe('launcher arguments and settings', () => {
  it('reads the log file and the program with its arguments', () => {
    assert.deepEqual(parseStartArgs(['--log', '/tmp/x.log', '--', '/bin/prog', '--flag', '--log']), {
      log: '/tmp/x.log',
      program: '/bin/prog',
      args: ['--flag', '--log'],
    });
    assert.throws(() => parseStartArgs(['--log', '/tmp/x.log']), /usage/);
    assert.throws(() => parseStartArgs(['--port', '1', '--', 'p']), /unknown argument --port/);
  });

  it('counts a backend as configured only when a variable holds more than white space', () => {
    for (const [env, expected] of [
      [{}, false],
      [{ BRIVA_ASSISTANT_BACKEND_URL: '  ' }, false],
      [{ BRIVA_ASSISTANT_BACKEND_URL: 'https://api.example' }, true],
      [{ ZAVREN_BACKEND_URL: 'http://127.0.0.1:1' }, true],
    ]) {
      assert.equal(backendConfigured(env), expected, JSON.stringify(env));
    }
  });

  it('points every setting the program reads at the peers', () => {
    const realm = { port: 7002, oidc_base: 'http://127.0.0.1:7002/realms/brivaneth/protocol/openid-connect' };
    assert.deepEqual(localStackEnv({ backendPort: 7001, realm }), {
      BRIVA_ASSISTANT_BACKEND_URL: 'http://127.0.0.1:7001',
      BRIVA_SP_API_BASE: 'http://127.0.0.1:7001',
      BRIVA_ASSISTANT_OIDC_BASE_URL: realm.oidc_base,
      BRIVA_ASSISTANT_WEBSITE_URL: 'http://127.0.0.1:7002',
    });
  });
});

describe('the console block', () => {
  it('colours only a terminal whose NO_COLOR is unset or empty', () => {
    for (const [isTTY, env, expected] of [
      [true, {}, true],
      [true, { NO_COLOR: '' }, true],
      [true, { NO_COLOR: '1' }, false],
      [false, {}, false],
      [undefined, {}, false],
    ]) {
      assert.equal(useColour({ isTTY }, env), expected, JSON.stringify([isTTY, env]));
    }
  });

  it('keeps the demo account line whole in colour too, and colours nothing else when told not to', () => {
    const url = 'http://127.0.0.1:1/w/abc/home.html';
    const plain = welcomeBlock(url, false);
    const coloured = welcomeBlock(url, true);
    for (const block of [plain, coloured]) {
      assert.ok(block.includes(ACCOUNT_LINE), block.join('\n'));
      assert.ok(block.some((line) => line.includes(url) && !line.startsWith('window home:')), 'the address again');
      assert.equal(block[0], block.at(-1), 'framed by one rule');
    }
    assert.doesNotMatch(plain.join('\n'), /\x1b/);
    assert.match(coloured.join('\n'), /\x1b\[1m/);
    assert.equal(plain.length, coloured.length);
  });

  it('names no address when the windows are the desktop\'s own', () => {
    const block = welcomeBlock(null, false);
    assert.ok(block.includes(ACCOUNT_LINE), block.join('\n'));
    assert.doesNotMatch(block.join('\n'), /http|browser/);
    assert.match(block.join('\n'), /Start[^\n]*overlay[^\n]*above/);
  });
});

describe('finding a running program', () => {
  const root = mkdtempSync(join(tmpdir(), 'briva-instance-'));
  after(() => rmSync(root, { recursive: true, force: true }));
  const uid = process.geteuid();

  it('looks where the program keeps its lock: a private XDG_RUNTIME_DIR, else its fallback, and only in private folders', () => {
    const runtime = join(root, 'run');
    mkdirSync(join(runtime, 'brivaneth'), { recursive: true, mode: 0o700 });
    const open = join(root, 'open');
    mkdirSync(open, { mode: 0o700 });
    chmodSync(open, 0o755);
    const sharedProduct = join(root, 'shared-product');
    mkdirSync(join(sharedProduct, 'brivaneth'), { recursive: true, mode: 0o700 });
    chmodSync(join(sharedProduct, 'brivaneth'), 0o755);
    const fallback = instanceFolder({}, uid);
    assert.ok(fallback === null || fallback === `/tmp/brivaneth-runtime-${uid}/brivaneth`, fallback);
    assert.equal(instanceFolder({ XDG_RUNTIME_DIR: runtime }, uid), join(runtime, 'brivaneth'));
    assert.equal(instanceFolder({ XDG_RUNTIME_DIR: sharedProduct }, uid), null);
    assert.equal(instanceFolder({ XDG_RUNTIME_DIR: runtime }, uid + 1), null);
    // Not private, or not absolute: the program uses its fallback instead.
    assert.equal(instanceFolder({ XDG_RUNTIME_DIR: open }, uid), fallback);
    assert.equal(instanceFolder({ XDG_RUNTIME_DIR: 'run' }, uid), fallback);
  });

  it('counts a program as running while its lock is held, and only then', async () => {
    const folder = join(root, 'lock');
    mkdirSync(folder, { mode: 0o700 });
    assert.equal(instanceRunning(folder, uid), false, 'no lock file');
    const lock = join(folder, 'instance.lock');
    writeFileSync(lock, '', { mode: 0o600 });
    assert.equal(instanceRunning(folder, uid), false, 'a lock file left behind');
    const holder = await holdLock(lock);
    try {
      assert.equal(instanceRunning(folder, uid), true);
      assert.equal(instanceRunning(folder, uid + 1), false, 'a lock file of another user');
    } finally {
      await holder.release();
    }
    assert.equal(instanceRunning(folder, uid), false, 'released');
  });
});

// Holds `lock` as the running program does (flock) until released.
async function holdLock(lock) {
  const child = spawn('flock', ['--exclusive', lock, 'sh', '-c', 'echo held; exec cat'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`flock ended (${code})`)));
  });
  return {
    release: async () => {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await ended;
    },
  };
}

describe('launching', { timeout: 60_000 }, () => {
  const root = mkdtempSync(join(tmpdir(), 'briva-start-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  // The stand-in program: writes its settings to `report`, checks the
  // peers answer, prints a home address and ends with `code`.
  const program = join(root, 'program.mjs');
  writeFileSync(
    program,
    `import { writeFileSync } from 'node:fs';
const [report, code] = process.argv.slice(2);
const env = process.env;
let health = null;
let coach = null;
if (env.BRIVA_ASSISTANT_OIDC_BASE_URL) {
  health = (await fetch(env.BRIVA_ASSISTANT_BACKEND_URL + '/health')).status;
  const certs = await fetch(env.BRIVA_ASSISTANT_OIDC_BASE_URL + '/certs');
  health += ',' + certs.status;
  const asked = await fetch(env.BRIVA_ASSISTANT_BACKEND_URL + '/api/coach', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ client_request_id: 'r-1', meeting_id: 'm-1' }),
  });
  coach = asked.status + ' ' + asked.headers.get('content-type') + ' ' + (await asked.text()).includes('event: done');
}
writeFileSync(report, JSON.stringify({ backend: env.BRIVA_ASSISTANT_BACKEND_URL, oidc: env.BRIVA_ASSISTANT_OIDC_BASE_URL ?? null, health, coach }));
console.log('starting');
console.log(env.STAND_IN_NATIVE ? 'windows: native desktop windows (stand-in)' : 'window home: http://127.0.0.1:1/w/abc/home.html');
console.log('after');
process.exit(Number(code));
`,
  );

  // A runtime folder of the launches' own, so that no program running on
  // this machine counts as theirs.
  const runtime = join(root, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const log = join(root, 'stack.log');
  const peerStarts = () => (existsSync(log) ? readFileSync(log, 'utf8').match(/local stack: backend /g)?.length ?? 0 : 0);

  function run(env, code) {
    const report = join(root, `report-${code}.json`);
    const child = spawn(process.execPath, [START, '--log', log, '--', process.execPath, program, report, String(code)], {
      env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: runtime, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
    });
    child.stderr.on('data', (chunk) => {
      err += chunk;
    });
    return new Promise((resolve, reject) => {
      child.once('close', (exitCode) => {
        if (existsSync(report)) {
          resolve({ code: exitCode, out, report: JSON.parse(readFileSync(report, 'utf8')) });
          return;
        }
        const stackLog = existsSync(log) ? readFileSync(log, 'utf8').slice(-4_000) : '(none)';
        reject(new Error(`the stand-in program left no report (exit ${exitCode})\nstdout: ${out}\nstderr: ${err}\nstack log: ${stackLog}`));
      });
    });
  }

  it('starts the peers, prints the demo account in a block after the home address and stops them with the program', async () => {
    const before = peerStarts();
    const { code, out, report } = await run({}, 7);
    assert.equal(code, 7);
    assert.equal(report.health, '200,200');
    assert.equal(report.coach, '200 text/event-stream true', 'the coach answers without a script');
    const lines = out.trim().split('\n');
    const home = lines.indexOf('window home: http://127.0.0.1:1/w/abc/home.html');
    assert.ok(home > 0, out);
    // The block follows the program's line at once and ends before its next.
    const block = lines.slice(home + 1, lines.indexOf('after'));
    assert.deepEqual(block, welcomeBlock('http://127.0.0.1:1/w/abc/home.html', false), 'no colour into a pipe');
    assert.equal(lines.filter((line) => line === ACCOUNT_LINE).length, 1, out);
    assert.match(block.join('\n'), /Start[^\n]*overlay[^\n]*tab[^\n]*browser/);
    assert.match(lines[0], /^local stack: backend http:\/\/127\.0\.0\.1:\d+, identity realm http:\/\/127\.0\.0\.1:\d+/);
    assert.equal(peerStarts(), before + 1, 'the log names the peers started');
    // Gone with the program.
    await assert.rejects(fetch(`${report.backend}/health`));
  });

  it('prints the block without an address after the line saying the windows are native', async () => {
    const { code, out } = await run({ STAND_IN_NATIVE: '1' }, 0);
    assert.equal(code, 0);
    const lines = out.trim().split('\n');
    const native = lines.indexOf('windows: native desktop windows (stand-in)');
    assert.ok(native > 0, out);
    assert.deepEqual(lines.slice(native + 1, lines.indexOf('after')), welcomeBlock(null, false));
  });

  it('hands over without peers while a program holds its lock, and only then', async () => {
    const folder = join(runtime, 'brivaneth');
    mkdirSync(folder, { mode: 0o700 });
    const lock = join(folder, 'instance.lock');
    // A program that ended left its lock file and socket behind.
    writeFileSync(lock, '', { mode: 0o600 });
    spawnSync(process.execPath, [
      '-e',
      `require('node:net').createServer().listen(${JSON.stringify(join(folder, 'instance.sock'))}, () => process.kill(process.pid, 'SIGKILL'))`,
    ]);
    let before = peerStarts();
    let launched = await run({}, 3);
    assert.equal(launched.code, 3);
    assert.match(launched.out, /^local stack: backend /m);
    assert.equal(peerStarts(), before + 1);

    const holder = await holdLock(lock);
    try {
      before = peerStarts();
      launched = await run({}, 0);
      assert.equal(launched.code, 0);
      assert.deepEqual(launched.out.trim().split('\n'), ['starting', 'window home: http://127.0.0.1:1/w/abc/home.html', 'after']);
      assert.equal(launched.report.backend, undefined, 'the program is pointed at no peer');
      assert.equal(peerStarts(), before, 'no peer started');
    } finally {
      await holder.release();
    }
  });

  it('starts no peer when a backend is configured', async () => {
    const { code, out, report } = await run({ BRIVA_ASSISTANT_BACKEND_URL: 'http://127.0.0.1:9' }, 0);
    assert.equal(code, 0);
    assert.deepEqual(report, { backend: 'http://127.0.0.1:9', oidc: null, health: null, coach: null });
    assert.doesNotMatch(out, /local stack/);
  });
});
