// Automatic audio recovery: when capture stops or degrades because of an
// audio problem while the meeting is meant to record, capture is restarted
// up to three times (after 300, 1,500 and 4,000 ms) before the user is
// asked to pick devices again.
import { isDeviceIssue, isRecoverable } from './capture-status';
import type { MeetingRuntime } from './runtime';

export const RECOVERY_DELAYS_MS = [300, 1_500, 4_000] as const;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class CaptureRecovery {
  recoveryRun = 0;
  recoveryAttempt: Promise<void> | null = null;
  autoRecovering = false;
  recoveryDialogShown = false;
  #runtime: MeetingRuntime;

  constructor(runtime: MeetingRuntime) {
    this.#runtime = runtime;
  }

  get pending(): boolean {
    const rt = this.#runtime;
    return this.autoRecovering || (rt.captureWanted && isRecoverable(rt.captureStatus) && !this.recoveryDialogShown);
  }

  get dialogVisible(): boolean {
    return this.recoveryDialogShown && isDeviceIssue(this.#runtime.captureStatus);
  }

  reset(): void {
    this.recoveryRun += 1;
    this.recoveryAttempt = null;
    this.autoRecovering = false;
    this.recoveryDialogShown = false;
    this.#runtime.changed();
  }

  // The user asked for a restart: a fresh automatic run.
  request(): void {
    const rt = this.#runtime;
    rt.captureWanted = true;
    this.recoveryDialogShown = false;
    this.recoveryAttempt = null;
    this.#startRun();
  }

  hideDialog(): void {
    this.recoveryDialogShown = false;
    this.#runtime.changed();
  }

  evaluate(): void {
    const rt = this.#runtime;
    const status = rt.captureStatus;
    if (!(rt.captureWanted && isRecoverable(status))) {
      const settled = status.running || status.issue_code === 'duration_limit';
      if (settled && (this.recoveryAttempt !== null || this.autoRecovering || this.recoveryDialogShown)) this.reset();
      return;
    }
    if (this.recoveryDialogShown || rt.finishing || rt.clearing || this.recoveryAttempt !== null) return;
    this.#startRun();
  }

  #startRun(): void {
    this.recoveryRun += 1;
    const run = this.recoveryRun;
    this.autoRecovering = true;
    this.#runtime.changed();
    const attempt = this.#run(run).finally(() => {
      if (this.recoveryAttempt === attempt) {
        this.recoveryAttempt = null;
        if (run === this.recoveryRun) this.autoRecovering = false;
        this.#runtime.changed();
        this.evaluate();
      }
    });
    this.recoveryAttempt = attempt;
  }

  async #run(run: number): Promise<void> {
    const rt = this.#runtime;
    const current = () => run === this.recoveryRun && !rt.finishing && !rt.clearing && rt.captureStatus.issue_code !== 'duration_limit';
    const needed = () => current() && rt.captureWanted && (isRecoverable(rt.captureStatus) || !rt.captureStatus.running);
    let succeeded = false;
    for (const delay of RECOVERY_DELAYS_MS) {
      await sleep(delay);
      if (!needed()) {
        succeeded = true;
        break;
      }
      try {
        await rt.restartCapture();
      } catch (error) {
        console.warn('[overlay] automatic capture recovery attempt failed:', error);
      }
      if (current()) rt.captureWanted = true;
      if (!needed()) {
        succeeded = true;
        break;
      }
    }
    if (run !== this.recoveryRun) return;
    if (succeeded) {
      this.recoveryDialogShown = false;
    } else if (needed()) {
      this.recoveryDialogShown = true;
      rt.report('automatic capture recovery exhausted', 'error', 'capture_auto_recovery');
    }
  }
}
