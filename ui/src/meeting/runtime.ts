// The overlay's side of a meeting: begins it when the program hands over a
// start, steers capture through one reconciling loop, counts the recorded
// time without pauses, saves a checkpoint every 10 s, mutes either channel
// and feeds the transcript deltas into the timeline model. Ending and
// clearing live in ending.ts, automatic audio recovery in recovery.ts.
import type { UnlistenFn } from '../shared/bridge';
import {
  checkpointMeeting,
  getStatus,
  isTranscriptRecoveryWarning,
  onCaptureStatus,
  onStartMeeting,
  onToneTranscriptDelta,
  onTranscriptRecoveryWarning,
  setLoopbackMuted,
  setMicMuted,
  startCapture,
  stopCapture,
  takePendingAutostart,
  type ResumeCtx,
} from '../shared/commands';
import { errorMessage } from '../shared/errors';
import { reportMessage } from '../shared/error-reports';
import { overlayTrayExit, setMeetingFinishSeam, type TrayExitFlow } from '../overlay-exit';
import {
  applyTranscriptDelta,
  createTranscriptState,
  type TranscriptDelta,
  type TranscriptState,
} from '../transcript/timeline';
import {
  IDLE_STATUS,
  START_UNCONFIRMED,
  STOP_UNCONFIRMED,
  isPersistenceStop,
  presentCaptureStatus,
  toCaptureStatus,
  type CaptureStatus,
  type PresentedStatus,
} from './capture-status';
import { clearMeeting, finishMeeting } from './ending';
import { TranscriptHistory } from './history';
import { MeetingIdWait } from './meeting-id-wait';
import { CaptureRecovery } from './recovery';
import { noCoach, type CoachSeam, type Reporter } from './seams';

export const DEFAULT_CAP_SEC = 10_800;
export const CHECKPOINT_EVERY_MS = 10_000;
export const PREPARE_FAILED = 'Не удалось подготовить аудиоканалы. Повторите запуск встречи.';
export const MIC_MUTE_FAILED = 'Не удалось изменить состояние микрофона. Повторите.';
export const LOOPBACK_MUTE_FAILED = 'Не удалось изменить состояние системного звука. Повторите.';

export interface DeviceNames {
  micName: string;
  loopbackName: string;
}

export interface StartOptions extends DeviceNames {
  capSeconds: number | null;
}

export interface RuntimeOptions {
  coach?: CoachSeam;
  report?: Reporter;
  // The quick settings' device names as they are now.
  devices?: () => DeviceNames;
  trayExit?: TrayExitFlow;
}

interface Pauses {
  closed: Array<{ start: number; end: number }>;
  openStart: number | null;
}

export interface RuntimeView {
  status: CaptureStatus;
  presented: PresentedStatus;
  elapsedSec: number;
  micMuted: boolean;
  systemMuted: boolean;
  finishing: boolean;
  clearing: boolean;
  finishError: string | null;
  prepareError: string | null;
  clearError: string | null;
  confirmDialog: 'end' | 'clear' | null;
  transcript: TranscriptState;
  history: TranscriptHistory;
  recoveryPending: boolean;
  recoveryDialogVisible: boolean;
}

const defaultReport: Reporter = (text, level, stage) => reportMessage(text, { level, tags: { stage } });

export class MeetingRuntime {
  // ---- capture
  captureStatus: CaptureStatus = { ...IDLE_STATUS };
  statusEventCount = 0;
  desiredCapture: boolean | null = null;
  pendingCapture: boolean | null = null;
  captureLoop: Promise<void> | null = null;
  forceCaptureCommand = false;
  startOptions: Partial<StartOptions> | null = null;
  deferStopPersistence = false;
  captureWanted = false;
  deviceOverride: DeviceNames | null = null;
  // ---- the meeting
  meetingEpoch = 0;
  elapsedSec = 0;
  durationBaseSec = 0;
  capTotalSec = DEFAULT_CAP_SEC;
  resumeOffsetSec = 0;
  pauses: Pauses = { closed: [], openStart: null };
  hasRun = false;
  startMeetingId: string | null = null;
  waitedMeetingId: string | null = null;
  meetingIdWait: MeetingIdWait | null = null;
  transcript: TranscriptState = createTranscriptState();
  // ---- ending
  finishing = false;
  clearing = false;
  trayExitPending = false;
  finishError: string | null = null;
  prepareError: string | null = null;
  clearError: string | null = null;
  confirmDialog: 'end' | 'clear' | null = null;
  // A meeting runs in the overlay: from its begin to its finish.
  meetingOpen = false;
  micMuted = false;
  systemMuted = false;

  readonly coach: CoachSeam;
  readonly report: Reporter;
  readonly trayExit: TrayExitFlow;
  readonly history: TranscriptHistory;
  readonly recovery: CaptureRecovery;
  readonly #devices: () => DeviceNames;
  #listeners = new Set<() => void>();
  #view: RuntimeView | null = null;
  #tick: ReturnType<typeof setInterval> | undefined;
  #checkpoint: ReturnType<typeof setInterval> | undefined;
  #shownRunning = false;
  #firstPartialLogged = false;

  constructor(options: RuntimeOptions = {}) {
    this.coach = options.coach ?? noCoach;
    this.report = options.report ?? defaultReport;
    this.trayExit = options.trayExit ?? overlayTrayExit;
    this.#devices = options.devices ?? (() => ({ micName: '', loopbackName: '' }));
    this.history = new TranscriptHistory({
      transcript: () => this.transcript,
      setTranscript: (state) => {
        this.transcript = state;
      },
      epoch: () => this.meetingEpoch,
      knownMeetingId: () => this.waitedMeetingId ?? this.startMeetingId,
      coach: this.coach,
      report: this.report,
      changed: () => this.changed(),
    });
    this.recovery = new CaptureRecovery(this);
  }

  // ---- view

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): RuntimeView => {
    if (this.#view === null) {
      const pending = this.recovery.pending;
      this.#view = {
        status: this.captureStatus,
        presented: presentCaptureStatus(this.captureStatus, this.pendingCapture, pending),
        elapsedSec: this.elapsedSec,
        micMuted: this.micMuted,
        systemMuted: this.systemMuted,
        finishing: this.finishing,
        clearing: this.clearing,
        finishError: this.finishError,
        prepareError: this.prepareError,
        clearError: this.clearError,
        confirmDialog: this.confirmDialog,
        transcript: this.transcript,
        history: this.history,
        recoveryPending: pending,
        recoveryDialogVisible: this.recovery.dialogVisible,
      };
    }
    return this.#view;
  };

  changed(): void {
    this.#view = null;
    this.#syncTimers();
    for (const listener of [...this.#listeners]) listener();
  }

  // ---- derived values

  get totalDurationSec(): number {
    return Math.max(0, Math.floor(this.durationBaseSec)) + Math.max(0, Math.floor(this.elapsedSec));
  }

  get remainingCapSec(): number {
    return Math.max(0, Math.floor(this.capTotalSec) - Math.max(0, Math.floor(this.totalDurationSec)));
  }

  devices(): DeviceNames {
    return this.deviceOverride ?? this.#devices();
  }

  // The recording time of this moment, pauses left out.
  recordingOffsetMs(now: number = Date.now()): number {
    if (!this.hasRun) return this.elapsedSec * 1000;
    const t = now - this.transcript.callStartMs;
    let recorded = t;
    for (const pause of this.pauses.closed) {
      if (pause.start < t) recorded -= Math.min(pause.end, t) - pause.start;
    }
    if (this.pauses.openStart !== null && this.pauses.openStart < t) recorded -= t - this.pauses.openStart;
    return Math.max(0, recorded) + this.resumeOffsetSec * 1000;
  }

  // ---- page load

  async start(): Promise<() => void> {
    const unlisten: UnlistenFn[] = [];
    unlisten.push(await onCaptureStatus((payload) => this.#onStatusEvent(payload)));
    unlisten.push(await onToneTranscriptDelta((payload) => this.#onDelta(payload)));
    unlisten.push(
      await onTranscriptRecoveryWarning((warning) => {
        if (!isTranscriptRecoveryWarning(warning)) return;
        this.history.recoveryWarning();
        this.report('transcript recovery: reconciling durable history', 'warning', 'transcript_recovery');
      }),
    );
    const seen = this.statusEventCount;
    try {
      const status = toCaptureStatus(await getStatus());
      if (this.statusEventCount === seen) {
        this.captureWanted = status.running;
        this.storeStatus(status);
      }
    } catch (error) {
      console.warn('[overlay] get_status failed:', error);
    }
    const takeStart = async () => {
      const ctx = await takePendingAutostart();
      if (ctx !== null) await this.beginMeeting(ctx);
    };
    unlisten.push(await onStartMeeting(takeStart));
    const stopSeam = setMeetingFinishSeam({
      finishRunning: () => this.finishing,
      clearRunning: () => this.clearing,
      finishForTrayExit: () => this.finishMeeting(true),
    });
    await takeStart().catch((error: unknown) => console.error('[overlay] start-meeting handler:', error));
    return () => {
      stopSeam();
      this.#stopTimers();
      for (const stop of unlisten) stop();
    };
  }

  #onStatusEvent(payload: unknown): void {
    this.statusEventCount += 1;
    const status = toCaptureStatus(payload);
    if (status.running && this.desiredCapture !== false) this.captureWanted = true;
    this.storeStatus(status);
  }

  #onDelta(payload: unknown): void {
    if (typeof payload !== 'object' || payload === null) return;
    const delta = payload as TranscriptDelta;
    const withTokens = Array.isArray(delta.tokens) && delta.tokens.length > 0;
    const clean = delta.error_code === undefined || delta.error_code === null;
    if (clean && withTokens && !this.#firstPartialLogged) {
      this.#firstPartialLogged = true;
      console.info('stt_phase first_ui_partial', { monotonic_ms: Math.round(performance.now()) });
    }
    if (typeof delta.client_emit_unix_ms === 'number') {
      console.info('stt_latency provider_to_ui', { elapsed_ms: Math.max(0, Date.now() - delta.client_emit_unix_ms) });
    }
    const before = this.transcript;
    const after = applyTranscriptDelta(before, delta);
    this.transcript = after;
    this.coach.trackLatestKEvent(delta, after);
    if (after === before) return;
    const channel = delta.channel;
    if ((before.timeline?.streams[channel] ?? '') !== (after.timeline?.streams[channel] ?? '')) {
      this.history.streamChanged();
    }
    this.changed();
  }

  storeStatus(status: CaptureStatus): void {
    this.captureStatus = status;
    this.changed();
    this.recovery.evaluate();
  }

  // ---- begin

  newTranscript(): void {
    this.transcript = createTranscriptState();
    this.pauses = { closed: [], openStart: null };
    this.hasRun = false;
    this.#shownRunning = this.captureStatus.running;
  }

  async beginMeeting(ctx: ResumeCtx): Promise<void> {
    if (this.clearing || isPersistenceStop(this.captureStatus)) return;
    this.meetingOpen = true;
    this.meetingIdWait?.cancel();
    this.meetingIdWait = null;
    this.recovery.reset();
    this.resumeOffsetSec = ctx.elapsedSec > 0 ? Math.floor(ctx.elapsedSec) : 0;
    this.durationBaseSec = 0;
    this.capTotalSec = this.resumeOffsetSec + (typeof ctx.capSeconds === 'number' ? ctx.capSeconds : DEFAULT_CAP_SEC);
    this.coach.meetingStarted();
    this.newTranscript();
    this.elapsedSec = this.resumeOffsetSec;
    this.captureStatus = { ...IDLE_STATUS };
    this.history.reset();
    this.startMeetingId = ctx.meetingId;
    this.waitedMeetingId = null;
    this.meetingEpoch += 1;
    const epoch = this.meetingEpoch;
    this.changed();

    if (ctx.meetingId === null) {
      const wait = new MeetingIdWait(this, epoch);
      this.meetingIdWait = wait;
      this.history.awaitMeetingId(() => wait.settled());
    } else {
      await this.history.restore();
      if (this.meetingEpoch !== epoch) return;
    }

    try {
      await Promise.all([setMicMuted(false), setLoopbackMuted(false)]);
    } catch {
      if (this.meetingEpoch !== epoch) return;
      this.prepareError = PREPARE_FAILED;
      this.changed();
      return;
    }
    if (this.meetingEpoch !== epoch) return;
    this.micMuted = false;
    this.systemMuted = false;
    this.prepareError = null;
    this.changed();
    try {
      await this.setCapture(true, { ...this.devices(), capSeconds: this.remainingCapSec }, this.resumeOffsetSec);
    } catch {
      if (this.meetingEpoch === epoch) this.meetingIdWait?.cancel();
    }
  }

  // ---- the capture loop

  setCapture(
    desired: boolean,
    options?: Partial<StartOptions>,
    fallbackElapsed: number = this.elapsedSec,
    force = false,
    deferPersistence = false,
  ): Promise<void> {
    if (desired && isPersistenceStop(this.captureStatus)) return Promise.reject(new Error('transcript persistence was not acknowledged'));
    if (desired && this.captureStatus.running) this.meetingIdWait?.start();
    if (!desired) this.meetingIdWait?.cancel();
    this.captureWanted = desired;
    if (!desired) this.deferStopPersistence = deferPersistence;
    this.desiredCapture = desired;
    this.pendingCapture = desired;
    if (force) this.forceCaptureCommand = true;
    if (desired && options !== undefined) {
      const merged: Partial<StartOptions> = { ...this.startOptions };
      if (options.micName !== undefined) merged.micName = options.micName;
      if (options.loopbackName !== undefined) merged.loopbackName = options.loopbackName;
      if (options.capSeconds !== undefined) merged.capSeconds = options.capSeconds;
      this.startOptions = merged;
    }
    this.changed();
    if (this.captureLoop !== null) return this.captureLoop;
    const loop = this.#runCaptureLoop(fallbackElapsed).finally(() => {
      this.captureLoop = null;
      this.startOptions = null;
      this.forceCaptureCommand = false;
      this.desiredCapture = null;
      this.pendingCapture = null;
      this.changed();
      this.recovery.evaluate();
    });
    this.captureLoop = loop;
    return loop;
  }

  async #runCaptureLoop(fallbackElapsed: number): Promise<void> {
    while (this.desiredCapture !== null && (this.forceCaptureCommand || this.desiredCapture !== this.captureStatus.running)) {
      const target = this.desiredCapture;
      const epoch = this.meetingEpoch;
      this.forceCaptureCommand = false;
      const seen = this.statusEventCount;
      try {
        let reply: unknown;
        if (target) {
          const names = this.devices();
          reply = await startCapture({
            micName: this.startOptions?.micName ?? names.micName,
            loopbackName: this.startOptions?.loopbackName ?? names.loopbackName,
            capSeconds: this.startOptions?.capSeconds ?? null,
            recordingOffsetMs: this.recordingOffsetMs(),
          });
        } else {
          reply = await stopCapture(this.deferStopPersistence);
        }
        if (this.statusEventCount === seen) this.storeStatus(toCaptureStatus(reply));
        const status = this.captureStatus;
        if (target && status.running && status.issue_code === null && status.error === null && this.desiredCapture === true && epoch === this.meetingEpoch) {
          this.finishError = null;
        }
        if (status.running !== target) throw new Error(target ? START_UNCONFIRMED : STOP_UNCONFIRMED);
        if (target) this.meetingIdWait?.start();
      } catch (error) {
        try {
          this.storeStatus(toCaptureStatus(await getStatus()));
        } catch {
          // the stored status stays
        }
        if (this.desiredCapture !== target || this.forceCaptureCommand) continue;
        const status = this.captureStatus;
        this.storeStatus({ ...status, error: status.error ?? errorMessage(error) ?? String(error) });
        if (target && !this.captureStatus.running) this.elapsedSec = fallbackElapsed;
        this.changed();
        throw error;
      }
    }
  }

  // ---- timers and pauses

  #syncTimers(): void {
    const running = this.captureStatus.running;
    if (running === this.#shownRunning && (running ? this.#tick !== undefined : this.#tick === undefined)) return;
    const now = Date.now() - this.transcript.callStartMs;
    if (running && !this.#shownRunning) {
      this.hasRun = true;
      if (this.pauses.openStart !== null) {
        this.pauses = { closed: [...this.pauses.closed, { start: this.pauses.openStart, end: now }], openStart: null };
      }
    } else if (!running && this.#shownRunning && this.hasRun && this.pauses.openStart === null) {
      this.pauses = { ...this.pauses, openStart: now };
    }
    this.#shownRunning = running;
    this.#stopTimers();
    if (!running) return;
    this.#tick = setInterval(() => {
      this.elapsedSec += 1;
      this.changed();
    }, 1000);
    this.#checkpoint = setInterval(() => {
      checkpointMeeting(this.totalDurationSec, false).catch((error: unknown) =>
        this.report(`meeting checkpoint failed: ${errorMessage(error) ?? 'unknown'}`, 'error', 'meeting_checkpoint'),
      );
    }, CHECKPOINT_EVERY_MS);
  }

  #stopTimers(): void {
    clearInterval(this.#tick);
    clearInterval(this.#checkpoint);
    this.#tick = undefined;
    this.#checkpoint = undefined;
  }

  // ---- controls

  toggleRun(): Promise<void> {
    if (this.clearing || this.recovery.pending) return Promise.resolve();
    const next = !(this.captureLoop !== null ? this.desiredCapture === true : this.captureStatus.running);
    if (!next) {
      this.recovery.reset();
      this.coach.abort();
    }
    const options = next ? { ...this.devices(), capSeconds: this.remainingCapSec } : undefined;
    return this.setCapture(next, options).catch((error: unknown) => console.warn('[overlay] capture toggle failed:', error));
  }

  async restartCapture(): Promise<void> {
    if (this.finishing || this.clearing) return;
    this.trayExitPending = false;
    if (this.captureStatus.running) {
      try {
        await this.setCapture(false, undefined, this.elapsedSec, true);
      } catch (error) {
        try {
          this.storeStatus(toCaptureStatus(await getStatus()));
        } catch {
          // the stored status stays
        }
        throw error;
      }
    }
    if (this.finishing || this.clearing) return;
    await this.setCapture(true, { ...this.devices(), capSeconds: this.remainingCapSec }, this.elapsedSec, true);
  }

  toggleMicMute(): Promise<void> {
    return this.#toggleMute('micMuted', setMicMuted, MIC_MUTE_FAILED);
  }

  toggleSystemMute(): Promise<void> {
    return this.#toggleMute('systemMuted', setLoopbackMuted, LOOPBACK_MUTE_FAILED);
  }

  // Sends the opposite of what the button shows; shows it once it held.
  async #toggleMute(field: 'micMuted' | 'systemMuted', send: (muted: boolean) => Promise<void>, failure: string): Promise<void> {
    if (this.finishing || this.clearing) return;
    const next = !this[field];
    try {
      await send(next);
      this[field] = next;
      this.prepareError = null;
    } catch {
      this.prepareError = failure;
    }
    this.changed();
  }

  dismissError(): void {
    if (this.prepareError !== null) this.prepareError = null;
    else this.history.historyError = null;
    this.changed();
  }

  openConfirm(kind: 'end' | 'clear'): void {
    if (this.clearing || (kind === 'end' && this.finishing)) return;
    if (kind === 'clear') this.clearError = null;
    this.confirmDialog = kind;
    this.changed();
  }

  closeConfirm(): void {
    if (this.clearing) return;
    this.confirmDialog = null;
    this.changed();
  }

  confirm(): Promise<void> {
    if (this.confirmDialog === 'end') {
      this.confirmDialog = null;
      this.changed();
      return this.finishMeeting(false);
    }
    if (this.confirmDialog === 'clear') return this.clearMeeting();
    return Promise.resolve();
  }

  finishMeeting(trayExit = false): Promise<void> {
    return finishMeeting(this, trayExit);
  }

  clearMeeting(): Promise<void> {
    return clearMeeting(this);
  }

  // After a finish or a clear: a fresh page for the next meeting.
  resetMeetingContent(): void {
    this.coach.abort();
    this.coach.clearAnswers();
    this.newTranscript();
    this.elapsedSec = 0;
    this.resumeOffsetSec = 0;
    this.history.reset();
    this.meetingEpoch += 1;
  }

}
