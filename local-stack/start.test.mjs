// The run command's launcher: the local stack around a program, or the
// program alone when a backend is configured. A small Node script stands in
// for the program and reports what it was told.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DEMO_LOGIN } from './demo-account.mjs';
import { backendConfigured, localStackEnv, parseStartArgs } from './start.mjs';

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
console.log('window home: http://127.0.0.1:1/w/abc/home.html');
console.log('after');
process.exit(Number(code));
`,
  );

  function run(env, code) {
    const report = join(root, `report-${code}.json`);
    const log = join(root, 'stack.log');
    const child = spawn(process.execPath, [START, '--log', log, '--', process.execPath, program, report, String(code)], {
      env: { PATH: process.env.PATH, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
    });
    return new Promise((resolve) => {
      child.once('exit', (exitCode) => resolve({ code: exitCode, out, report: JSON.parse(readFileSync(report, 'utf8')) }));
    });
  }

  it('starts the peers, prints the demo account after the home address and stops them with the program', async () => {
    const { code, out, report } = await run({}, 7);
    assert.equal(code, 7);
    assert.equal(report.health, '200,200');
    assert.equal(report.coach, '200 text/event-stream true', 'the coach answers without a script');
    const lines = out.trim().split('\n');
    const home = lines.indexOf('window home: http://127.0.0.1:1/w/abc/home.html');
    assert.ok(home > 0, out);
    assert.equal(lines[home + 1], `local stack: sign in as "${DEMO_LOGIN.name}" with the password "${DEMO_LOGIN.password}"`);
    assert.equal(lines[home + 2], 'after');
    assert.match(lines[0], /^local stack: backend http:\/\/127\.0\.0\.1:\d+, identity realm http:\/\/127\.0\.0\.1:\d+/);
    // Gone with the program.
    await assert.rejects(fetch(`${report.backend}/health`));
  });

  it('starts no peer when a backend is configured', async () => {
    const { code, out, report } = await run({ BRIVA_ASSISTANT_BACKEND_URL: 'http://127.0.0.1:9' }, 0);
    assert.equal(code, 0);
    assert.deepEqual(report, { backend: 'http://127.0.0.1:9', oidc: null, health: null, coach: null });
    assert.doesNotMatch(out, /local stack/);
  });
});
