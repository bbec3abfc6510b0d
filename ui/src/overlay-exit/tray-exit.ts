// The overlay's part in a tray exit: on "tray-exit-requested" the meeting is
// finished and the exit confirmed with complete_tray_exit. A finish or a
// clear already running is left to end first; the exit is remembered and
// taken up when it does.
import { completeTrayExit, onTrayExitRequested } from '../shared/commands';
import type { UnlistenFn } from '../shared/bridge';

// What the overlay's meeting runtime offers the tray exit.
export interface MeetingFinishSeam {
  // A finish, or a clear, of the meeting runs now.
  finishRunning(): boolean;
  clearRunning(): boolean;
  // The finish sequence with the tray-exit mark: its closing step is
  // complete_tray_exit instead of closing the overlay, and a meeting id that
  // cannot be read does not stop it. The runtime handles its failure as a
  // failed finish (the overlay stays, the user is told).
  finishForTrayExit(): Promise<void>;
}

export interface TrayExitFlowOptions {
  complete?: () => Promise<void>;
  wait?: (ms: number) => Promise<void>;
}

export interface TrayExitFlow {
  // The program asked for the exit.
  requested(): Promise<void>;
  // The runtime: a finish that was running has ended.
  finishEnded(succeeded: boolean): Promise<void>;
  // The runtime: a clear that was running has ended, either way.
  clearEnded(): Promise<void>;
  // An exit is remembered for a finish or clear still running.
  remembered(): boolean;
}

// Waits before the second and the third try of complete_tray_exit.
export const COMPLETE_RETRY_WAITS_MS = [400, 800] as const;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createTrayExitFlow(seam: () => MeetingFinishSeam, options: TrayExitFlowOptions = {}): TrayExitFlow {
  const complete = options.complete ?? completeTrayExit;
  const wait = options.wait ?? sleep;
  let wanted = false;

  const finishWithExitMark = () => seam().finishForTrayExit();

  const completeWithRetries = async () => {
    for (let attempt = 0; ; attempt += 1) {
      try {
        await complete();
        return;
      } catch (error) {
        const pause = COMPLETE_RETRY_WAITS_MS[attempt];
        if (pause === undefined) {
          console.error('[overlay] tray exit after finish failed:', error);
          return;
        }
        await wait(pause);
      }
    }
  };

  return {
    async requested() {
      const runtime = seam();
      if (runtime.finishRunning() || runtime.clearRunning()) {
        wanted = true;
        return;
      }
      await finishWithExitMark();
    },
    async finishEnded(succeeded) {
      if (!succeeded || !wanted) return;
      wanted = false;
      await completeWithRetries();
    },
    async clearEnded() {
      if (!wanted) return;
      wanted = false;
      await finishWithExitMark();
    },
    remembered: () => wanted,
  };
}

// Until the meeting runtime installs its routine the page holds no meeting
// of its own, so only the routine's closing step is left.
const closingStepOnly: MeetingFinishSeam = {
  finishRunning: () => false,
  clearRunning: () => false,
  async finishForTrayExit() {
    try {
      await completeTrayExit();
    } catch (error) {
      console.error('[overlay] meeting finish failed:', error);
    }
  },
};

let installed: MeetingFinishSeam = closingStepOnly;

// The overlay's meeting runtime hands in its finish routine; the returned
// function takes it back.
export function setMeetingFinishSeam(seam: MeetingFinishSeam): () => void {
  installed = seam;
  return () => {
    if (installed === seam) installed = closingStepOnly;
  };
}

export const overlayTrayExit: TrayExitFlow = createTrayExitFlow(() => installed);

// Listens for "tray-exit-requested" for the life of the page. A failing
// handler is logged by the listener wrapper ("[overlay] tray-exit-requested
// handler:"), a failed registration here.
export function startOverlayTrayExit(flow: TrayExitFlow = overlayTrayExit): Promise<UnlistenFn | undefined> {
  return onTrayExitRequested(() => flow.requested()).catch((error: unknown) => {
    console.error('[overlay] tray exit listener:', error);
    return undefined;
  });
}
