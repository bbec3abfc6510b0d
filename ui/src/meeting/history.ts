// The meeting's saved transcript and chat in the overlay: loaded once the
// meeting id is known, shown before the live lines, followed with the live
// cursor every 1.5 s and reloaded after a stream change or a recovery
// warning. Coach requests wait until this history is consistent, because
// the transcript they carry is built from it.
import { currentMeetingId } from '../shared/commands';
import { errorMessage } from '../shared/errors';
import {
  getChatTurns,
  getFullTranscript,
  getTranscriptPage,
  mergeTranscriptLines,
  type ChatTurn,
  type TranscriptLineRecord,
} from '../shared/meetings-api';
import { hasStaleDrafts, mergeHistoryIntoState, type ShownLine, type TranscriptState } from '../transcript/timeline';
import type { CoachSeam, Reporter } from './seams';

export const HISTORY_ERROR = 'Не удалось восстановить прежнюю историю встречи. Запись продолжается.';
export const HISTORY_RETRY_MS = 400;
export const HISTORY_POLL_MS = 1_500;
export const COACH_CONTEXT_UNAVAILABLE = 'coach_context_unavailable';

const MILLISECOND_UNIX_TIME = 100_000_000_000;

export interface HistoryHost {
  transcript(): TranscriptState;
  setTranscript(state: TranscriptState): void;
  epoch(): number;
  // The id the meeting-id wait found, else the start's own.
  knownMeetingId(): string | null;
  coach: CoachSeam;
  report: Reporter;
  changed(): void;
}

export interface HistoryView {
  priorLines: readonly ShownLine[];
  historyError: string | null;
}

// Saved lines as the coach transcript and the tab show them.
export function priorItemsOf(lines: readonly TranscriptLineRecord[]): ShownLine[] {
  const spoken = lines.filter((line) => line.text.trim() !== '');
  const first = spoken[0]?.ts_ms ?? 0;
  const base = first > MILLISECOND_UNIX_TIME ? first : 0;
  return spoken.map((line, index) => ({
    id: `prior-${line.id}`,
    channel: line.channel === 'M' ? 'M' : 'K',
    atMs: Math.max(0, typeof line.recording_ms === 'number' ? line.recording_ms : line.ts_ms - base),
    text: line.text,
    confirmedText: line.is_final ? line.text : '',
    partial: !line.is_final,
    draft: !line.is_final,
    seq: index,
    speaker: line.speaker,
    speaker_number: line.speaker_number,
  }));
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class TranscriptHistory {
  historyLines: TranscriptLineRecord[] = [];
  priorItems: ShownLine[] = [];
  priorLines: ShownLine[] = [];
  liveCursor: string | null = null;
  needsReconcile = false;
  historyFailed = false;
  historyLoading = false;
  historyMeetingId: string | null = null;
  historyGeneration = 0;
  historyError: string | null = null;
  reconcileHistory: (() => Promise<void>) | null = null;

  #host: HistoryHost;
  #restoreNumber = 0;
  #inFlight: Promise<void> | null = null;
  #pollTimer: ReturnType<typeof setTimeout> | undefined;
  #pollRun = 0;

  constructor(host: HistoryHost) {
    this.#host = host;
  }

  reset(): void {
    this.historyGeneration += 1;
    this.#stopPolling();
    this.historyLines = [];
    this.priorItems = [];
    this.priorLines = [];
    this.liveCursor = null;
    this.needsReconcile = false;
    this.historyFailed = false;
    this.historyLoading = false;
    this.historyMeetingId = null;
    this.historyError = null;
    this.reconcileHistory = null;
    this.#inFlight = null;
  }

  // A new meeting: until its id is known, reloading means waiting for it.
  awaitMeetingId(wait: () => Promise<void>): void {
    this.reconcileHistory = () => this.#track(wait());
  }

  markLoading(loading: boolean): void {
    this.historyLoading = loading;
    this.#host.changed();
  }

  get ready(): boolean {
    if (this.reconcileHistory === null) return true;
    return !this.historyLoading && !this.historyFailed && !this.needsReconcile && this.liveCursor !== null;
  }

  setHistoryLines(lines: readonly TranscriptLineRecord[], hasLiveCursor: boolean): void {
    this.historyLines = [...lines];
    const merged = mergeHistoryIntoState(this.#host.transcript(), this.historyLines, hasLiveCursor);
    this.#host.setTranscript(merged.state);
    this.priorItems = priorItemsOf(merged.lines as TranscriptLineRecord[]);
    this.priorLines = this.priorItems;
    this.#host.changed();
  }

  // A delta moved a channel to a new stream.
  streamChanged(): void {
    this.needsReconcile = true;
    this.setHistoryLines(this.historyLines, this.liveCursor !== null);
    void this.reconcileHistory?.();
  }

  // A recovery warning: the next poll reloads.
  recoveryWarning(): void {
    this.needsReconcile = true;
  }

  // The banner's Retry.
  retry(): void {
    void this.reconcileHistory?.();
  }

  restore(): Promise<void> {
    return this.#track(this.#restore());
  }

  // Before a coach request: follow the loads until none runs, then the
  // history must be ready.
  async ensureCoachReady(): Promise<void> {
    if (this.ready) return;
    let load: Promise<void> | null = this.#inFlight ?? this.reconcileHistory?.() ?? null;
    while (load !== null) {
      await load.catch(() => {});
      load = this.#inFlight !== null && this.#inFlight !== load ? this.#inFlight : null;
    }
    if (!this.ready) throw new Error(COACH_CONTEXT_UNAVAILABLE);
  }

  #track(load: Promise<void>): Promise<void> {
    const tracked = load.finally(() => {
      if (this.#inFlight === tracked) this.#inFlight = null;
    });
    this.#inFlight = tracked;
    return tracked;
  }

  async #fetchBoth(id: string): Promise<[ChatTurn[], Awaited<ReturnType<typeof getFullTranscript>>]> {
    try {
      return await Promise.all([getChatTurns(id), getFullTranscript(id)]);
    } catch {
      await sleep(HISTORY_RETRY_MS);
      return Promise.all([getChatTurns(id), getFullTranscript(id)]);
    }
  }

  async #restore(): Promise<void> {
    this.#restoreNumber += 1;
    const number = this.#restoreNumber;
    this.historyGeneration += 1;
    const generation = this.historyGeneration;
    const epoch = this.#host.epoch();
    const outdated = () => this.#host.epoch() !== epoch || this.#restoreNumber !== number;
    this.historyLoading = true;
    this.historyError = null;
    this.#host.changed();
    try {
      const id = this.#host.knownMeetingId() ?? (await currentMeetingId());
      if (id === null) throw new Error('resume meeting id unavailable');
      const [turns, snapshot] = await this.#fetchBoth(id);
      const known = new Set(this.historyLines.map((line) => line.id));
      if (this.#host.transcript().timeline !== undefined && snapshot.lines.some((line) => typeof line.stream_id !== 'string' && !known.has(line.id))) {
        throw new Error('history stream provenance unavailable');
      }
      if (snapshot.lines.some((line) => typeof line.meeting_id === 'string' && line.meeting_id !== id)) {
        throw new Error('history meeting mismatch');
      }
      if (outdated()) return;
      this.#host.coach.resumeTurns(turns, snapshot.lines[0]?.ts_ms ?? null);
      this.setHistoryLines(snapshot.lines, snapshot.live_cursor !== null);
      this.needsReconcile = false;
      this.liveCursor = snapshot.live_cursor;
      this.historyFailed = false;
      this.historyError = null;
      this.reconcileHistory = () => this.restore();
      if (this.historyMeetingId !== id) {
        this.historyMeetingId = id;
        this.#startPolling();
      }
    } catch (error) {
      if (outdated()) return;
      console.warn('[resume] history restore failed; capture continues:', error);
      this.historyFailed = true;
      this.reconcileHistory = () => this.restore();
      this.historyError = HISTORY_ERROR;
      this.#host.report('history restore failed: ' + (errorMessage(error) ?? 'unknown'), 'warning', 'resume_history_restore');
    } finally {
      if (this.historyGeneration === generation) this.historyLoading = false;
      this.#host.changed();
    }
  }

  #stopPolling(): void {
    this.#pollRun += 1;
    clearTimeout(this.#pollTimer);
    this.#pollTimer = undefined;
  }

  #startPolling(): void {
    this.#stopPolling();
    const run = this.#pollRun;
    const next = () => {
      if (run !== this.#pollRun) return;
      this.#pollTimer = setTimeout(() => void this.#poll(run).finally(next), HISTORY_POLL_MS);
    };
    next();
  }

  async #poll(run: number): Promise<void> {
    const id = this.historyMeetingId;
    if (id === null) return;
    const epoch = this.#host.epoch();
    const outdated = () => this.#host.epoch() !== epoch || run !== this.#pollRun;
    if ((this.needsReconcile || hasStaleDrafts(this.#host.transcript())) && !this.historyLoading) {
      await this.reconcileHistory?.();
      return;
    }
    if (this.liveCursor === null || this.historyLoading) return;
    const generation = this.historyGeneration;
    try {
      const page = await getTranscriptPage(id, { after: this.liveCursor });
      if (outdated() || this.historyGeneration !== generation) return;
      const streamless = new Set(this.historyLines.filter((line) => typeof line.stream_id !== 'string').map((line) => line.id));
      const unproven = (line: TranscriptLineRecord) =>
        (typeof line.stream_id !== 'string' || !Array.isArray(line.source_event_ids)) && !streamless.has(line.id);
      if (page.lines.some(unproven)) throw new Error('history stream provenance unavailable');
      if (page.lines.some((line) => typeof line.meeting_id === 'string' && line.meeting_id !== id)) {
        throw new Error('history meeting mismatch');
      }
      const from = page.replace_from_ms ?? 0;
      const base = page.replace_snapshot === true ? this.historyLines.filter((line) => line.ts_ms < from) : this.historyLines;
      if (page.replace_snapshot === true || page.lines.length > 0) this.setHistoryLines(mergeTranscriptLines(base, page.lines), false);
      if (page.live_cursor !== null) this.liveCursor = page.live_cursor;
      this.historyFailed = false;
      this.historyError = null;
    } catch (error) {
      if (outdated()) return;
      console.warn('[resume] history poll failed:', error);
      this.historyFailed = true;
      this.historyError = HISTORY_ERROR;
    } finally {
      if (!outdated()) this.#host.changed();
    }
  }
}
