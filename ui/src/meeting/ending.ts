// Ending a meeting from the overlay. End saves a last checkpoint, stops
// capture, has the program finish the meeting on the server (three tries),
// resets the page and closes the overlay or completes the tray's exit.
// Clear stops capture, wipes the meeting's content on the server and here,
// and leaves the same meeting open and paused.
import { requestClearedHeight } from '../overlay-geometry';
import {
  checkpointMeeting,
  clearCurrentMeeting,
  completeTrayExit,
  currentMeetingId,
  finishCurrentMeeting,
  getStatus,
  openHomeAndCloseOverlay,
  reportFinishFailed,
} from '../shared/commands';
import { httpStatusOf } from '../shared/errors';
import { getMeeting } from '../shared/meetings-api';
import { PERSISTENCE_MESSAGE, isPersistenceStop, toCaptureStatus } from './capture-status';
import type { MeetingRuntime } from './runtime';

export const FINISH_FAILED = 'Не удалось завершить встречу. Можно вернуться и повторить.';
export const CLEAR_FAILED = 'Не удалось подтвердить очистку встречи. Проверьте подключение и повторите.';
export const FINISH_RETRY_WAITS_MS = [400, 800] as const;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function withRetries<T>(call: () => Promise<T>): Promise<T> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await call();
    } catch (error) {
      const pause = FINISH_RETRY_WAITS_MS[attempt];
      if (pause === undefined) throw error;
      await sleep(pause);
    }
  }
}

interface FinishReply {
  state?: unknown;
  meeting_id?: unknown;
}

// "no_meeting" from the program: the server must say the meeting is done.
async function confirmFinishedOnServer(id: string): Promise<void> {
  let status: unknown;
  try {
    status = (await getMeeting(id)).status;
  } catch (error) {
    if (httpStatusOf(error) === 404) return;
    throw new Error('meeting finish not confirmed');
  }
  if (status !== 'finished') throw new Error('meeting finish not confirmed');
}

export async function finishMeeting(rt: MeetingRuntime, trayExit: boolean): Promise<void> {
  if (rt.finishing || rt.clearing) {
    if (trayExit) rt.trayExitPending = true;
    return;
  }
  rt.meetingIdWait?.cancel();
  rt.recovery.reset();
  rt.trayExitPending = trayExit;
  rt.coach.abort();
  rt.finishing = true;
  rt.finishError = null;
  rt.changed();
  let succeeded = false;
  try {
    const total = rt.totalDurationSec;
    const id = await currentMeetingId();
    if (id === null && !trayExit) throw new Error('current meeting ID unavailable');
    let checkpointed = true;
    try {
      await checkpointMeeting(total, true);
    } catch {
      checkpointed = false;
    }
    await rt.setCapture(false, undefined, rt.elapsedSec, true, checkpointed);
    const reply = ((await withRetries(() => finishCurrentMeeting({ durationSec: total, openDetail: false }))) ?? {}) as FinishReply;
    if (reply.state === 'no_meeting') {
      if (id !== null) await confirmFinishedOnServer(id);
    } else if (id !== null && reply.meeting_id !== id) {
      throw new Error('meeting finish ID mismatch');
    }
    rt.resetMeetingContent();
    rt.meetingOpen = false;
    rt.durationBaseSec = 0;
    rt.capTotalSec = 10_800;
    rt.changed();
    if (trayExit) await completeTrayExit();
    else await openHomeAndCloseOverlay();
    succeeded = true;
  } catch (error) {
    console.error('[overlay] meeting finish failed:', error);
    rt.report('meeting finish failed after retries', 'error', 'meeting_finish');
    try {
      rt.storeStatus(toCaptureStatus(await getStatus()));
    } catch {
      // the stored status stays
    }
    rt.finishError = isPersistenceStop(rt.captureStatus) ? PERSISTENCE_MESSAGE : FINISH_FAILED;
    rt.changed();
    await reportFinishFailed();
  } finally {
    rt.finishing = false;
    rt.changed();
  }
  // A tray exit that came while this finish ran.
  await rt.trayExit.finishEnded(succeeded && !trayExit);
}

export async function clearMeeting(rt: MeetingRuntime): Promise<void> {
  if (rt.clearing || rt.finishing) return;
  rt.meetingIdWait?.cancel();
  rt.recovery.reset();
  rt.clearing = true;
  rt.clearError = null;
  rt.changed();
  const total = rt.totalDurationSec;
  try {
    rt.coach.abort();
    await rt.setCapture(false, undefined, rt.elapsedSec, true);
    const counted = Number(await clearCurrentMeeting(total));
    rt.durationBaseSec = Number.isFinite(counted) ? counted : 0;
    rt.resetMeetingContent();
    rt.confirmDialog = null;
    rt.changed();
    await requestClearedHeight();
  } catch (error) {
    console.error('[overlay] meeting clear was not confirmed:', error);
    rt.clearError = CLEAR_FAILED;
  } finally {
    rt.clearing = false;
    rt.changed();
  }
  await rt.trayExit.clearEnded();
}
