// The native windows' cost, measured on a desktop of this run's own (Xvfb
// 1280 x 800 with openbox), no goal set:
// - start to home painted: from starting the program to the home window's
//   page having drawn its first frames on the desktop (the window's own
//   report, polled every 20 ms), the median of three starts;
// - memory at idle with home open, 10 s after home painted, and during a
//   meeting with the overlay open (signed in at the local stack, Start
//   clicked on home with xdotool, 15 s after the first transcript line): the proportional set size (Pss, /proc/<pid>/smaps_rollup) of the
//   program and, apart, of its web engine's processes (WebKitWebProcess,
//   WebKitNetworkProcess, and bubblewrap around the first).
//
//   node bench/native_windows_bench.mjs      (needs the built program)
//
// Figures of a run (2026-12-18: Debian 12, 8 cores busy with other builds,
// load about 15; WebKitGTK 2.50.6 drawing in software under Xvfb; its
// sandbox on):
//   start to home painted: median 2141 ms (2110, 2141, 2829 ms)
//   idle, home open: program 98.7 MiB; web engine 338.8 MiB (one web
//     process 310.8, network process 27.6, bubblewrap 0.4)
//   meeting, overlay open: program 145.3 MiB; web engine 402.5 MiB (web
//     process 375.7, network process 26.1, bubblewrap 0.7)
import { readFileSync } from 'node:fs';
import { eventually } from '../tests/browser/harness.mjs';
import { WebDriver, clickOnScreen, descendants, signInFromHome, startDesktop, startNativeProgram } from '../tests/browser/native_desktop.mjs';
import { silence, speech, startPulse } from '../tests/browser/pulse.mjs';

const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const pssKiB = (pid) => {
  const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
  return match ? Number(match[1]) : 0;
};
const processName = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

function memory(programPid) {
  const engine = descendants(programPid).filter((pid) => /^(WebKit|bwrap)/.test(processName(pid)));
  const byName = {};
  for (const pid of engine) byName[processName(pid)] = (byName[processName(pid)] ?? 0) + pssKiB(pid);
  const engineTotal = Object.values(byName).reduce((sum, kib) => sum + kib, 0);
  return { program_mib: pssKiB(programPid) / 1024, engine_mib: engineTotal / 1024, engine: Object.fromEntries(Object.entries(byName).map(([name, kib]) => [name, kib / 1024])) };
}

const mib = (value) => `${value.toFixed(1)} MiB`;

async function startToHomePainted(desktop) {
  const times = [];
  let idle = null;
  for (let run = 0; run < 3; run += 1) {
    const began = process.hrtime.bigint();
    const program = await startNativeProgram(desktop, { automation: false });
    await eventually(async () => (await program.window('home')).native.painted === true, {
      what: 'home painted',
      timeoutMs: 60_000,
    });
    times.push(Number(process.hrtime.bigint() - began) / 1e6);
    if (run === 0) {
      await settle(10_000);
      idle = memory(program.pid());
    }
    await program.stop();
  }
  times.sort((a, b) => a - b);
  return { median_ms: times[1], all_ms: times, idle };
}

async function duringMeeting(desktop) {
  const pulse = await startPulse();
  pulse.loop(Buffer.concat([speech(pulse.dir, 'Good morning everyone. Let us review the plan for the next release.'), silence(1500)]));
  const program = await startNativeProgram(desktop, { signIn: true, env: { PULSE_SERVER: pulse.server } });
  const driver = await WebDriver.attach(program.inspector);
  try {
    await driver.use((await program.window('home')).url);
    await signInFromHome(desktop.display, program, driver);
    await clickOnScreen(desktop.display, driver, (await program.window('home')).native.xid, 'button[data-start-meeting]');
    const main = await eventually(async () => {
      const window = await program.window('main');
      return window.visible && window.native.mapped && window;
    }, { what: 'the overlay', timeoutMs: 40_000 });
    await driver.use(main.url);
    await eventually(async () => (await driver.findAll('[data-line-id][data-channel="M"]')).length > 0, { what: 'a transcript line', timeoutMs: 60_000 });
    await settle(15_000);
    return memory(program.pid());
  } finally {
    await driver.stop();
    await program.stop();
    await pulse.stop();
  }
}

const desktop = await startDesktop({ width: 1280, height: 800 });
try {
  const start = await startToHomePainted(desktop);
  const meeting = await duringMeeting(desktop);
  console.log(`start to home painted: median ${start.median_ms.toFixed(0)} ms (${start.all_ms.map((ms) => ms.toFixed(0)).join(', ')} ms)`);
  console.log(`idle, home open: program ${mib(start.idle.program_mib)}, web engine ${mib(start.idle.engine_mib)} ${JSON.stringify(start.idle.engine)}`);
  console.log(`meeting, overlay open: program ${mib(meeting.program_mib)}, web engine ${mib(meeting.engine_mib)} ${JSON.stringify(meeting.engine)}`);
} finally {
  await desktop.stop();
}
