// The meeting prompt starting a meeting, in Chromium against the running
// program signed in, the fake backend and a private PulseAudio server.
// "pacat" is named a meeting application that needs only the microphone
// (parecord is a link to it, so that is the name the detector reads): a
// recording brings the prompt, accepting it makes the home page run its
// Start flow, which creates the meeting at the backend and binds it; while
// that meeting runs, a fresh recording brings no prompt.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually } from './harness.mjs';
import { invoke, openOverlay, startWorld, stopWorld } from './meeting_world.mjs';

// One detector cycle is 2 s; three of them and some room.
const THREE_CYCLES_MS = 6_500;

describe('accepting the meeting prompt', { timeout: 240_000 }, () => {
  let world;
  const promptWindow = async () => (await world.harness.control('/state')).windows.find((window) => window.label === 'meeting-prompt');
  const record = (name) => world.pulse.spawnClient('parecord', ['-d', 't_mic', join(world.pulse.dir, name)]);

  before(async () => {
    world = await startWorld({ env: { BRIVA_ASSISTANT_TEST_MEETING_APPS: 'pacat=0' } });
  });

  after(async () => {
    await stopWorld(world);
  });

  it('starts a meeting through the home Start flow, and no prompt shows while it runs', { timeout: 120_000 }, async () => {
    const { harness, home } = world;
    const shown = harness.outputMark();
    const first = record('first.wav');
    await eventually(async () => (await promptWindow())?.visible === true, { what: 'the meeting prompt', timeoutMs: 30_000 });

    // The prompt's page from the address the program printed as it showed it.
    const context = await harness.browser.newContext({ viewport: { width: 548, height: 72 } });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(await harness.nextPrintedAddress('meeting-prompt', shown), { waitUntil: 'load' });
    const accepted = harness.outputMark();
    await page.getByTestId('meeting-prompt-action').click();
    // Home's Start prints the overlay's address; its page starts the capture.
    await openOverlay(harness, accepted);

    // Home creates the meeting and binds it; the overlay is revealed.
    await home.getByRole('button', { name: 'Идёт встреча' }).waitFor();
    await eventually(async () => (await harness.windowState('main'))?.visible === true, { what: 'the overlay revealed', timeoutMs: 60_000 });
    const creates = (await harness.backend('requests')).filter((r) => r.method === 'POST' && r.path === '/api/meetings');
    assert.equal(creates.length, 1);
    const meetingId = await invoke(home, 'current_meeting_id');
    assert.match(meetingId ?? '', /^[0-9a-f-]{36}$/);
    assert.equal((await harness.backend(`meetings/${meetingId}`)).record.status, 'active');
    await eventually(async () => (await promptWindow())?.visible !== true, { what: 'the prompt closed' });

    // A fresh recording during the meeting: watched over three cycles, the
    // prompt never shows.
    first.kill('SIGTERM');
    record('second.wav');
    const until = Date.now() + THREE_CYCLES_MS;
    while (Date.now() < until) {
      assert.notEqual((await promptWindow())?.visible, true, 'a prompt while the meeting runs');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(problems, []);
    assert.deepEqual(world.homeProblems, []);
  });
});
