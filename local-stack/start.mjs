#!/usr/bin/env node
// Starts the program the way the run command does. With no backend
// configured (BRIVA_ASSISTANT_BACKEND_URL, ZAVREN_BACKEND_URL) it first
// starts the local stack on free loopback ports: the fake backend (also the
// account portal) and the identity realm (also the web site), whose login
// form takes the demo account. The program is pointed at them, a framed
// block with the home window's address and the demo account follows the
// program's own "window home:" line, and the peers stop when the program
// ends (also on Ctrl+C). The peers log to `--log`, after a line naming them.
//
//   node local-stack/start.mjs [--log FILE] -- PROGRAM [ARGS...]
//
// With a backend configured the program starts alone, as it is. So it does
// while the program already runs for this user: the new one only hands
// over to the running one (which keeps its own local stack) and ends.

import { spawn, spawnSync } from 'node:child_process';
import { closeSync, lstatSync, mkdirSync, openSync, realpathSync, statSync, writeSync } from 'node:fs';
import { constants } from 'node:os';
import { dirname, isAbsolute, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { DEMO_LOGIN } from './demo-account.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// A cap for a peer's first line (it usually comes within a second): a loaded
// machine has once held a peer back for over 20 s.
const PEER_START_MS = 60_000;
const PEER_STOP_MS = 5_000;
const INSTANCE_PROBE_MS = 5_000;
const LOCK_HELD = 75;
// The program's folder name (its product name as one path component).
const PRODUCT_FOLDER = 'brivaneth';

export function parseStartArgs(argv) {
  const options = { log: join(here, '..', 'build', 'local-stack.log'), program: null, args: [] };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--') {
      [options.program, ...options.args] = argv.slice(i + 1);
      break;
    }
    if (argv[i] === '--log' && i + 1 < argv.length) {
      options.log = argv[i + 1];
      i += 1;
    } else {
      throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!options.program) throw new Error('usage: start.mjs [--log FILE] -- PROGRAM [ARGS...]');
  return options;
}

// Whether the environment names a backend (a value with more than white space).
export function backendConfigured(env) {
  return ['BRIVA_ASSISTANT_BACKEND_URL', 'ZAVREN_BACKEND_URL'].some((name) => (env[name] ?? '').trim() !== '');
}

// What the program is told about the local stack.
export function localStackEnv({ backendPort, realm }) {
  const backend = `http://127.0.0.1:${backendPort}`;
  return {
    BRIVA_ASSISTANT_BACKEND_URL: backend,
    BRIVA_SP_API_BASE: backend,
    BRIVA_ASSISTANT_OIDC_BASE_URL: realm.oidc_base,
    BRIVA_ASSISTANT_WEBSITE_URL: `http://127.0.0.1:${realm.port}`,
  };
}

function demoAccountLine() {
  return `local stack: sign in as "${DEMO_LOGIN.name}" with the password "${DEMO_LOGIN.password}"`;
}

// Colour on a terminal only, and not when NO_COLOR holds a value (an empty
// one counts as unset, as the program reads it).
export function useColour(stream, env) {
  return stream.isTTY === true && (env.NO_COLOR ?? '') === '';
}

// What a person needs once the program is up, framed so that it stands out
// from the log lines around it. The demo account line stays as it is
// (uncoloured, whole) for those who grep it. Without a home address the
// program shows its windows on the desktop itself.
export function welcomeBlock(homeUrl, colour) {
  const paint = (code, text) => (colour ? `\x1b[${code}m${text}\x1b[0m` : text);
  const rule = paint('36', '─'.repeat(72));
  if (homeUrl === null) {
    return [
      rule,
      paint('1', 'Brivaneth is running in its own windows on this desktop.'),
      demoAccountLine(),
      'Press Start in the home window: the overlay window then appears above your other windows.',
      rule,
    ];
  }
  return [
    rule,
    paint('1', 'Brivaneth is running. Its home window (open it in your browser if no tab appeared):'),
    `    ${paint('1', homeUrl)}`,
    demoAccountLine(),
    'Press Start in the home window: the overlay window then opens as a tab in your browser.',
    rule,
  ];
}

// The folder where the program keeps its single-instance lock and socket:
// in the runtime folder it uses (XDG_RUNTIME_DIR when that is a folder
// private to us, else its own fallback in /tmp), its product folder. Null
// when either is not private to `uid`: the program would not use it.
export function instanceFolder(env, uid) {
  const privateTo = (path, stat) => {
    try {
      const found = stat(path);
      return found.isDirectory() && found.uid === uid && (found.mode & 0o7777) === 0o700;
    } catch {
      return false;
    }
  };
  const xdg = env.XDG_RUNTIME_DIR ?? '';
  const runtime = isAbsolute(xdg) && privateTo(xdg, statSync) ? xdg : `/tmp/${PRODUCT_FOLDER}-runtime-${uid}`;
  const folder = join(runtime, PRODUCT_FOLDER);
  return privateTo(runtime, lstatSync) && privateTo(folder, lstatSync) ? folder : null;
}

// Whether a program holds the lock of `folder`, as the running instance
// does from before it listens for later launches until after it stopped.
// flock(1) only tries the lock: a connection to the socket instead would
// reach the program as a hand-over that never came, which it logs. Without
// flock(1) nothing counts as running.
export function instanceRunning(folder, uid) {
  const lock = join(folder, 'instance.lock');
  try {
    const found = lstatSync(lock);
    if (!found.isFile() || found.uid !== uid) return false;
  } catch {
    return false;
  }
  const tried = spawnSync('flock', ['--nonblock', '--conflict-exit-code', String(LOCK_HELD), lock, 'true'], {
    stdio: 'ignore',
    timeout: INSTANCE_PROBE_MS,
  });
  return tried.status === LOCK_HELD;
}

// Starts one peer with its diagnostics going to `logFd`; resolves with the
// JSON of its first stdout line. Its stdin stays a pipe to us, so it ends
// with us however we end.
function startPeer(script, args, logFd) {
  const child = spawn(process.execPath, [join(here, script), ...args], { stdio: ['pipe', 'pipe', logFd] });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${script} did not start within ${PEER_START_MS} ms`)), PEER_START_MS);
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      try {
        resolve(JSON.parse(line));
      } catch {
        reject(new Error(`${script} printed ${line}`));
      }
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${script} ended (${code ?? signal}) before it was ready; see the local stack's log`));
    });
  });
  return { child, ready };
}

function stopPeer(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      resolve();
    }, PEER_STOP_MS);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// Runs the program with `env`; after its home window's address, prints
// `after(address)` once, or `after(null)` after the line saying its windows
// are native ones (no `after`: the program has our stdout). Signals to
// us go on to the program. Resolves with its exit code (128 + signal number
// when a signal ended it).
function runProgram(program, args, env, after = null) {
  const child = spawn(program, args, { stdio: ['inherit', after ? 'pipe' : 'inherit', 'inherit'], env });
  if (after) {
    let told = false;
    createInterface({ input: child.stdout }).on('line', (line) => {
      process.stdout.write(`${line}\n`);
      if (told) return;
      if (line.startsWith('window home: ')) {
        told = true;
        process.stdout.write(`${after(line.slice('window home: '.length)).join('\n')}\n`);
      } else if (line.startsWith('windows: native desktop windows')) {
        // Native windows: the home window shows on the desktop, with no address.
        told = true;
        process.stdout.write(`${after(null).join('\n')}\n`);
      }
    });
  }
  const forward = (signal) => () => child.kill(signal);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, forward(signal));
  return new Promise((resolve) => {
    child.once('error', (error) => {
      process.stderr.write(`start: ${program}: ${error.message}\n`);
      resolve(127);
    });
    child.once('exit', (code, signal) => resolve(code ?? 128 + (constants.signals[signal] ?? 0)));
  });
}

async function main() {
  let options;
  try {
    options = parseStartArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`start: ${error.message}\n`);
    process.exit(2);
  }
  if (backendConfigured(process.env)) {
    process.exit(await runProgram(options.program, options.args, process.env));
  }
  // A program already running for this user has its local stack and its
  // sign-in; a second stack would only mislead, so this launch just hands
  // over to it.
  const instance = instanceFolder(process.env, process.geteuid());
  if (instance !== null && instanceRunning(instance, process.geteuid())) {
    process.exit(await runProgram(options.program, options.args, process.env));
  }

  mkdirSync(dirname(options.log), { recursive: true });
  const logFd = openSync(options.log, 'a');
  // Every peer the tests start joins here too, so a whole meeting can run
  // on one machine.
  const backend = startPeer('fake-backend.mjs', [], logFd);
  const realm = startPeer('identity-realm.mjs', ['--login-form'], logFd);
  const peers = [backend.child, realm.child];
  let code = 1;
  try {
    const [backendReady, realmReady] = await Promise.all([backend.ready, realm.ready]);
    const env = { ...process.env, ...localStackEnv({ backendPort: backendReady.port, realm: realmReady }) };
    const peersLine = `local stack: backend http://127.0.0.1:${backendReady.port}, identity realm http://127.0.0.1:${realmReady.port}`;
    writeSync(logFd, `${new Date().toISOString()} ${peersLine}\n`);
    process.stdout.write(`${peersLine} (log: ${options.log})\n`);
    const colour = useColour(process.stdout, process.env);
    code = await runProgram(options.program, options.args, env, (homeUrl) => welcomeBlock(homeUrl, colour));
  } catch (error) {
    process.stderr.write(`start: ${error.message}\n`);
  } finally {
    await Promise.all(peers.map(stopPeer));
    closeSync(logFd);
  }
  process.exit(code);
}

const startedDirectly =
  process.argv[1] !== undefined && pathToFileURL(realpathSync(process.argv[1])).href === import.meta.url;
if (startedDirectly) main();
