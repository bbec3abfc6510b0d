import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../home/testing/fake-bridge';
import { createTrayExitFlow, overlayTrayExit, setMeetingFinishSeam, startOverlayTrayExit, type MeetingFinishSeam } from '.';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const logged = (label: string) => vi.mocked(console.error).mock.calls.filter(([first]) => first === label);

interface FakeRuntime {
  finishing: boolean;
  clearing: boolean;
  finishes: number;
  seam: MeetingFinishSeam;
}

function fakeRuntime(state: { finishing?: boolean; clearing?: boolean } = {}): FakeRuntime {
  const runtime: FakeRuntime = {
    finishing: state.finishing ?? false,
    clearing: state.clearing ?? false,
    finishes: 0,
    seam: {
      finishRunning: () => runtime.finishing,
      clearRunning: () => runtime.clearing,
      finishForTrayExit: async () => {
        runtime.finishes += 1;
      },
    },
  };
  return runtime;
}

describe("the overlay's part in a tray exit", () => {
  it('finishes the meeting with the exit mark when the program asks', async () => {
    const runtime = fakeRuntime();
    const restore = setMeetingFinishSeam(runtime.seam);
    const unlisten = await startOverlayTrayExit();
    expect(bridge.live('tray-exit-requested')).toBe(1);
    bridge.emit('tray-exit-requested');
    await flush();
    expect(runtime.finishes).toBe(1);
    expect(bridge.argsOf('complete_tray_exit')).toEqual([]);

    // Without the meeting runtime only the closing step is left; its failure
    // is a failed finish.
    restore();
    bridge.replies.set('complete_tray_exit', () => {
      throw 'Встреча еще не завершена';
    });
    bridge.emit('tray-exit-requested');
    await flush();
    expect(bridge.argsOf('complete_tray_exit')).toHaveLength(1);
    expect(logged('[overlay] meeting finish failed:')).toEqual([['[overlay] meeting finish failed:', 'Встреча еще не завершена']]);
    expect(overlayTrayExit.remembered()).toBe(false);
    unlisten?.();
    expect(bridge.live('tray-exit-requested')).toBe(0);
  });

  it('remembers the exit during a running finish, then confirms it up to three times', async () => {
    const cases = [
      { failures: 0, calls: 1, waits: [] as number[], gaveUp: false },
      { failures: 2, calls: 3, waits: [400, 800], gaveUp: false },
      { failures: 5, calls: 3, waits: [400, 800], gaveUp: true },
    ];
    for (const c of cases) {
      vi.mocked(console.error).mockClear();
      const runtime = fakeRuntime({ finishing: true });
      const waits: number[] = [];
      let calls = 0;
      const flow = createTrayExitFlow(() => runtime.seam, {
        complete: async () => {
          calls += 1;
          if (calls <= c.failures) throw new Error(`refused ${calls}`);
        },
        wait: async (ms) => {
          waits.push(ms);
        },
      });
      await flow.requested();
      expect(flow.remembered()).toBe(true);
      expect(runtime.finishes).toBe(0);
      expect(calls).toBe(0);

      await flow.finishEnded(true);
      expect(calls, `${c.failures} failures`).toBe(c.calls);
      expect(waits).toEqual(c.waits);
      expect(logged('[overlay] tray exit after finish failed:')).toHaveLength(c.gaveUp ? 1 : 0);
      expect(flow.remembered()).toBe(false);
      // The exit was taken up once.
      await flow.finishEnded(true);
      expect(calls).toBe(c.calls);
    }
  });

  it('leaves a failed finish alone and takes the exit up after a clear either way', async () => {
    const runtime = fakeRuntime({ finishing: true });
    let calls = 0;
    const flow = createTrayExitFlow(() => runtime.seam, {
      complete: async () => {
        calls += 1;
      },
    });
    await flow.requested();
    await flow.finishEnded(false);
    expect(calls).toBe(0);

    const clearing = fakeRuntime({ clearing: true });
    const afterClear = createTrayExitFlow(() => clearing.seam);
    await afterClear.clearEnded();
    expect(clearing.finishes, "nothing remembered yet").toBe(0);
    await afterClear.requested();
    expect(clearing.finishes).toBe(0);
    clearing.clearing = false;
    await afterClear.clearEnded();
    expect(clearing.finishes).toBe(1);
    expect(afterClear.remembered()).toBe(false);
  });

  it('logs a listener it could not register', async () => {
    bridge.uninstall();
    window.__BRIVA_BRIDGE__ = { invoke: () => Promise.reject('no listening here') };
    expect(await startOverlayTrayExit()).toBeUndefined();
    expect(logged('[overlay] tray exit listener:')).toEqual([['[overlay] tray exit listener:', 'no listening here']]);
  });
});
