// A PulseAudio daemon of our own for the browser tests: the pipe microphone
// "TestMicrophone" (default source, fed every 20 ms from this process) and
// the null output "TestOutput" (default sink), whose monitor is what the
// program records as system audio. Everything lives in a temporary folder
// and goes with stop().
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, constants, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually } from './harness.mjs';

export const RATE = 16_000;
const CHUNK_MS = 20;
const CHUNK_BYTES = (RATE * CHUNK_MS * 2) / 1000; // s16le mono

// `ms` of a 440 Hz sine at half scale, s16le mono at RATE.
export function tone(ms) {
  const samples = (RATE * ms) / 1000;
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) pcm.writeInt16LE(Math.round(0.5 * 32767 * Math.sin((2 * Math.PI * 440 * i) / RATE)), i * 2);
  return pcm;
}
export const silence = (ms) => Buffer.alloc(((RATE * ms) / 1000) * 2);

// One chunk of the tone and one of silence. 20 ms is a whole number of
// 440 Hz periods, so tone chunks join without a click.
export const TONE = tone(CHUNK_MS);
export const SILENCE = silence(CHUNK_MS);

export async function startPulse() {
  const dir = mkdtempSync(join(tmpdir(), 'briva-pulse-'));
  const runtime = join(dir, 'runtime');
  const home = join(dir, 'home');
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(home, { mode: 0o700 });
  const socket = join(runtime, 'native');
  const fifo = join(runtime, 'mic.fifo');
  const script = join(dir, 'server.pa');
  const micArgs = `source_name=t_mic file=${fifo} format=s16le rate=${RATE} channels=1 source_properties=device.description=TestMicrophone`;
  writeFileSync(
    script,
    [
      '.fail',
      `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      'load-module module-null-sink sink_name=t_out rate=48000 channels=2 sink_properties=device.description=TestOutput',
      `load-module module-pipe-source ${micArgs}`,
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
  const clientEnv = { ...daemonEnv, PULSE_SERVER: server };
  const players = new Set();
  let loop = null;
  let loopAt = 0;

  const pulse = {
    server,
    dir,
    // What the microphone hears next: a chunk repeated (TONE, SILENCE) ...
    feeding: TONE,
    timer: null,
    fd: -1,
    // ... or, while set, a recording played over and over.
    loop(pcm) {
      loop = pcm;
      loopAt = 0;
    },
    stopLoop() {
      loop = null;
    },
    // pactl against this daemon; throws with its output when it fails.
    pactl(...args) {
      const run = spawnSync('pactl', args, { env: clientEnv, encoding: 'utf8', timeout: 10_000 });
      if (run.status !== 0) throw new Error(`pactl ${args.join(' ')}: ${run.status} ${run.stdout}${run.stderr}`);
      return run.stdout;
    },
    // The microphone unplugged (its module unloaded) and plugged in again.
    unplugMicrophone() {
      pulse.pactl('unload-module', 'module-pipe-source');
    },
    plugMicrophone() {
      pulse.pactl('load-module', 'module-pipe-source', ...micArgs.split(' '));
      // The module made its pipe anew (the unload removed the old one).
      closeSync(pulse.fd);
      pulse.fd = openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK);
    },
    // Plays `pcm` (s16le mono at RATE) into TestOutput through pacat, once.
    play(pcm) {
      const file = join(dir, `play-${players.size}-${Date.now()}.raw`);
      writeFileSync(file, pcm);
      const player = spawn('pacat', ['--playback', '-d', 't_out', '--raw', '--format=s16le', `--rate=${RATE}`, '--channels=1', file], {
        env: clientEnv,
        stdio: 'ignore',
      });
      players.add(player);
      player.once('exit', () => players.delete(player));
      return player;
    },
    // A program run against this daemon in the background (parecord ...).
    spawnClient(command, args) {
      const child = spawn(command, args, { env: clientEnv, stdio: 'ignore' });
      players.add(child);
      child.once('exit', () => players.delete(child));
      return child;
    },
    async stop() {
      clearInterval(pulse.timer);
      for (const player of players) player.kill('SIGKILL');
      if (pulse.fd >= 0) closeSync(pulse.fd);
      pulse.fd = -1;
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

  const nextChunk = () => {
    if (loop === null) return pulse.feeding;
    const chunk = Buffer.alloc(CHUNK_BYTES);
    for (let at = 0; at < CHUNK_BYTES; ) {
      const taken = loop.copy(chunk, at, loopAt, Math.min(loop.length, loopAt + CHUNK_BYTES - at));
      at += taken;
      loopAt = (loopAt + taken) % loop.length;
    }
    return chunk;
  };

  try {
    await eventually(
      () => {
        if (daemon.exitCode !== null) throw new Error(`pulseaudio exited:\n${log.join('')}`);
        return spawnSync('pactl', ['info'], { env: clientEnv, timeout: 5000 }).status === 0;
      },
      { timeoutMs: 10_000, what: 'pulseaudio to answer' },
    );
    // Read-write never waits for a reader and never sees it go away.
    pulse.fd = openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK);
    pulse.timer = setInterval(() => {
      try {
        writeSync(pulse.fd, nextChunk());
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

// Spoken English, s16le mono at RATE, made by espeak-ng and sox in `dir`.
export function speech(dir, text) {
  const wav = join(dir, 'speech.wav');
  const raw = join(dir, 'speech.raw');
  for (const [command, args] of [
    ['espeak-ng', ['-w', wav, text]],
    ['sox', [wav, '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', raw]],
  ]) {
    const run = spawnSync(command, args, { encoding: 'utf8', timeout: 20_000 });
    if (run.status !== 0) throw new Error(`${command} failed: ${run.status} ${run.stderr}`);
  }
  return readFileSync(raw);
}
