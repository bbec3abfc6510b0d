// The audio card of the settings dialog against the running program and a
// private PulseAudio server: while the microphone check runs, the card's
// meter lights up when the pipe microphone hears a tone and goes dark when
// it hears silence; the stop button ends the check.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, constants, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { answerSessionWithUser, eventually, shot, startHarness } from './harness.mjs';

const RATE = 16_000;
const CHUNK_MS = 20;
const CHUNK_BYTES = (RATE * CHUNK_MS * 2) / 1000; // s16le mono

// One chunk of a 440 Hz sine at half scale, and one of silence.
function toneChunk() {
  const samples = CHUNK_BYTES / 2;
  const chunk = Buffer.alloc(CHUNK_BYTES);
  for (let i = 0; i < samples; i += 1) {
    chunk.writeInt16LE(Math.round(0.5 * 32767 * Math.sin((2 * Math.PI * 440 * i) / RATE)), i * 2);
  }
  return chunk; // 20 ms is a whole number of 440 Hz periods, so chunks join without a click
}
const TONE = toneChunk();
const SILENCE = Buffer.alloc(CHUNK_BYTES);

// A PulseAudio daemon of our own, with the pipe microphone "TestMicrophone"
// as default source and a null output, fed every 20 ms with tone or silence.
async function startPulse() {
  const dir = mkdtempSync(join(tmpdir(), 'briva-pulse-'));
  const runtime = join(dir, 'runtime');
  const home = join(dir, 'home');
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(home, { mode: 0o700 });
  const socket = join(runtime, 'native');
  const fifo = join(runtime, 'mic.fifo');
  const script = join(dir, 'server.pa');
  writeFileSync(
    script,
    [
      '.fail',
      `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      'load-module module-null-sink sink_name=t_out rate=48000 channels=2 sink_properties=device.description=TestOutput',
      `load-module module-pipe-source source_name=t_mic file=${fifo} format=s16le rate=${RATE} channels=1 source_properties=device.description=TestMicrophone`,
      'set-default-sink t_out',
      'set-default-source t_mic',
      '',
    ].join('\n'),
  );
  const daemonEnv = {
    PATH: '/usr/bin:/bin',
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: join(home, '.config'),
    PULSE_RUNTIME_PATH: runtime,
    PULSE_STATE_PATH: join(home, 'state'),
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
  };
  const log = [];
  const daemon = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no', '-F', script, '--log-target=stderr'],
    { env: daemonEnv, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  daemon.stdout.on('data', (chunk) => log.push(chunk.toString()));
  daemon.stderr.on('data', (chunk) => log.push(chunk.toString()));
  const server = `unix:${socket}`;
  const pulse = {
    server,
    feeding: TONE,
    timer: null,
    fd: -1,
    async stop() {
      clearInterval(pulse.timer);
      if (pulse.fd >= 0) closeSync(pulse.fd);
      if (daemon.exitCode === null && daemon.signalCode === null) {
        const exited = new Promise((resolve) => daemon.once('exit', resolve));
        daemon.kill('SIGTERM');
        const late = setTimeout(() => daemon.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(late);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
    await eventually(
      () => {
        if (daemon.exitCode !== null) throw new Error(`pulseaudio exited:\n${log.join('')}`);
        return spawnSync('pactl', ['info'], { env: { ...daemonEnv, PULSE_SERVER: server }, timeout: 5000 }).status === 0;
      },
      { timeoutMs: 10_000, what: 'pulseaudio to answer' },
    );
    // Read-write never waits for a reader and never sees it go away.
    pulse.fd = openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK);
    pulse.timer = setInterval(() => {
      try {
        writeSync(pulse.fd, pulse.feeding);
      } catch (error) {
        if (error.code !== 'EAGAIN') throw error; // a full pipe only drops a chunk
      }
    }, CHUNK_MS);
  } catch (error) {
    await pulse.stop();
    throw error;
  }
  return pulse;
}

const litBars = (meter) => meter.locator('span[data-lit="true"]').count();

describe('the audio card in Chromium', { timeout: 120_000 }, () => {
  let pulse;
  let harness;
  let page;
  let card;
  const problems = [];

  before(async () => {
    pulse = await startPulse();
    harness = await startHarness({ env: { PULSE_SERVER: pulse.server } });
    const context = await harness.browser.newContext({ viewport: { width: 1100, height: 820 } });
    await context.addInitScript(answerSessionWithUser);
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(harness.homeUrl, { waitUntil: 'load' });
    await eventually(async () => (await harness.windowState('home'))?.page_connected, { what: 'the home page to connect' });
    await eventually(async () => {
      await harness.control('/emit', { target: 'home', event: 'open-settings', payload: 'general' });
      return page.getByRole('dialog').isVisible();
    }, { what: 'the settings dialog' });
    card = page.getByRole('dialog').locator('section', { has: page.getByRole('heading', { name: 'Sound', exact: true }) });
    await card.waitFor();
    // A listener of our own records what the program sends the page.
    await page.evaluate(async () => {
      window.__levels = [];
      await window.__BRIVA_BRIDGE__.primitives.listen('audio-test-level', (record) => window.__levels.push(record.payload));
    });
  });

  after(async () => {
    await harness?.stop();
    await pulse?.stop();
  });

  it('the meter lights with a tone, darkens with silence, and the check stops', async () => {
    const meter = card.getByTestId('level-meter');
    const bars = meter.locator('span');
    pulse.feeding = TONE;
    await card.getByRole('button', { name: 'Test the microphone' }).click();
    await meter.waitFor();
    assert.equal(await bars.count(), 14);
    await card.getByText('Speak into the microphone; the bars show the recording level.').waitFor();

    await eventually(async () => (await litBars(meter)) > 0, { what: 'lit bars while the tone plays', timeoutMs: 10_000 });
    const loud = await page.evaluate(() => window.__levels.filter((p) => p.kind === 'mic' && !p.done).map((p) => p.level));
    assert.ok(loud.some((level) => level > 0.5), `mic levels reaching the page: ${JSON.stringify(loud)}`);

    // The meter follows the microphone: silence puts every bar out again.
    pulse.feeding = SILENCE;
    await eventually(async () => (await litBars(meter)) === 0, { what: 'dark bars in silence', timeoutMs: 10_000 });
    pulse.feeding = TONE;
    await eventually(async () => (await litBars(meter)) > 0, { what: 'lit bars when the tone returns', timeoutMs: 10_000 });

    await card.getByRole('button', { name: 'Stop the test' }).click();
    await card.getByRole('button', { name: 'Test the microphone' }).waitFor();
    await meter.waitFor({ state: 'detached' });
    // No more level events once the check is stopped (a late tick or the
    // closing one may still be on its way at first).
    await page.waitForTimeout(400);
    const settled = await page.evaluate(() => window.__levels.length);
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => window.__levels.length), settled, 'level events after the stop');
    assert.deepEqual(problems, []);
  });

  // The overlay's size is the smallest the window gets.
  it('keeps its selects inside the card at a 560 x 400 window', async () => {
    await page.setViewportSize({ width: 560, height: 400 });
    try {
      const selects = card.getByRole('combobox');
      await eventually(async () => (await selects.count()) >= 2, { what: 'the device selects' });
      const cardBox = await card.boundingBox();
      assert.ok(cardBox.x >= 0 && cardBox.x + cardBox.width <= 560, `card from ${cardBox.x} to ${cardBox.x + cardBox.width}`);
      for (const select of await selects.all()) {
        const box = await select.boundingBox();
        const name = await select.getAttribute('aria-label');
        assert.ok(box.x >= cardBox.x && box.x + box.width <= cardBox.x + cardBox.width, `${name}: from ${box.x} to ${box.x + box.width}`);
      }
      await card.scrollIntoViewIfNeeded();
      await shot(page, 'audio-card-560.png');
      assert.deepEqual(problems, []);
    } finally {
      await page.setViewportSize({ width: 1100, height: 820 });
    }
  });
});
