// A new meeting's id arrives when the home window binds the start. The
// overlay polls for it every 100 ms while capture runs, until 45 s after it
// first started waiting; then the history of that meeting is loaded.
import { currentMeetingId } from '../shared/commands';
import type { MeetingRuntime } from './runtime';

export const MEETING_ID_DEADLINE_MS = 45_000;
export const MEETING_ID_POLL_MS = 100;

export class MeetingIdWait {
  #runtime: MeetingRuntime;
  #epoch: number;
  #deadline: number | null = null;
  #waiting = false;
  #done = false;
  #round = 0;
  #deadlineTimer: ReturnType<typeof setTimeout> | undefined;
  #pollTimer: ReturnType<typeof setTimeout> | undefined;
  #waiters: Array<() => void> = [];

  constructor(runtime: MeetingRuntime, epoch: number) {
    this.#runtime = runtime;
    this.#epoch = epoch;
  }

  get done(): boolean {
    return this.#done;
  }

  // Resolves when the wait is not running (found, cancelled or given up).
  settled(): Promise<void> {
    if (!this.#waiting) return Promise.resolve();
    return new Promise((resolve) => this.#waiters.push(resolve));
  }

  start(): void {
    const now = Date.now();
    if (this.#waiting || this.#done || this.#runtime.meetingEpoch !== this.#epoch) return;
    if (this.#deadline !== null && now >= this.#deadline) return;
    this.#deadline ??= now + MEETING_ID_DEADLINE_MS;
    this.#waiting = true;
    this.#round += 1;
    this.#deadlineTimer = setTimeout(() => this.cancel(), this.#deadline - now);
    this.#runtime.history.markLoading(true);
    void this.#poll(this.#round);
  }

  cancel(): void {
    const wasWaiting = this.#waiting;
    this.#waiting = false;
    this.#round += 1;
    clearTimeout(this.#deadlineTimer);
    clearTimeout(this.#pollTimer);
    if (wasWaiting && !this.#done && this.#runtime.meetingEpoch === this.#epoch) this.#runtime.history.markLoading(false);
    this.#release();
  }

  #release(): void {
    const waiters = this.#waiters;
    this.#waiters = [];
    for (const resolve of waiters) resolve();
  }

  async #poll(round: number): Promise<void> {
    const id = await currentMeetingId();
    if (round !== this.#round || !this.#waiting || this.#runtime.meetingEpoch !== this.#epoch) return;
    const inTime = Date.now() < (this.#deadline ?? 0);
    if (id !== null && inTime) {
      this.#done = true;
      this.#waiting = false;
      clearTimeout(this.#deadlineTimer);
      this.#runtime.waitedMeetingId = id;
      // The load takes over as the one in flight before the waiters resume.
      const load = this.#runtime.history.restore();
      this.#release();
      await load;
      return;
    }
    if (id === null && inTime) {
      this.#pollTimer = setTimeout(() => void this.#poll(round), MEETING_ID_POLL_MS);
      return;
    }
    this.cancel();
  }
}
