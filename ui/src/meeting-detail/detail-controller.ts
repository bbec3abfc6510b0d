// Everything the meeting detail does over time for the shown id: loading,
// the title, finish and summary polls, the live and final transcript, older
// lines, the full transcript, summary and title saves, regeneration and the
// resume. Every timer and answer belongs to one load; opening another id or
// disposing drops them.
import type { ResumeCtx } from '../shared/commands';
import { errorMessage, userErrorText } from '../shared/errors';
import {
  countConfirmedWords,
  mergeTranscriptLines,
  parseSummary,
  type ChatTurn,
  type Meeting,
  type ParsedSummary,
  type SummaryDetailLevel,
  type TranscriptLineRecord,
  type TranscriptPage,
  type TranscriptPageOptions,
} from '../shared/meetings-api';
import { detailReducer, initialDetailState, type DetailAction, type DetailState } from './detail-state';
import { regenerateErrorText } from './regenerate';
import { applyLivePage, applyPageToLines } from './transcript-pages';

export const FIRST_PAGE_LINES = 60;
export const MIN_SUMMARY_WORDS = 40;
export const OLDER_PAGE_LINES = 60;
export const LIVE_PAGE_LINES = 200;
export const LIVE_POLL_MS = 1_500;
export const LIVE_RETRY_MS = 3_000;
export const TITLE_POLL_MS = 2_500;
export const TITLE_POLL_ATTEMPTS = 8;
export const STATUS_POLL_MS = 2_000;
export const MEETING_CAP_SEC = 10_800;

export interface DetailServices {
  getMeeting(id: string): Promise<Meeting>;
  getTranscriptPage(id: string, options: TranscriptPageOptions): Promise<TranscriptPage>;
  getFullTranscript(id: string): Promise<{ lines: TranscriptLineRecord[] }>;
  getChatTurns(id: string): Promise<ChatTurn[]>;
  updateMeeting(id: string, patch: { title: string } | { summary: unknown }): Promise<Meeting>;
  regenerateSummary(
    id: string,
    options: { initial: boolean; instruction?: string; profileId?: string | null; detailLevel?: SummaryDetailLevel },
  ): Promise<{ summary: unknown; remaining_today?: number }>;
  resumeMeeting(id: string): Promise<{ meeting: Meeting; transitioned: boolean }>;
  finishMeeting(id: string, durationSec?: number | null): Promise<Meeting>;
  meetingActive(): Promise<boolean>;
  openOverlay(meetingId: string, resume: ResumeCtx): Promise<unknown>;
  returnToActiveMeeting(): Promise<unknown>;
  activeProfileId(): Promise<string | null>;
  // Back to the list, replacing the history entry.
  leave(): void;
  toast(text: string, durationMs?: number): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export type FullLoad = 'idle' | 'loading' | 'ready' | 'error';

export interface DetailSnapshot {
  id: string | undefined;
  finishing: boolean;
  state: DetailState;
  total: number;
  baseTs: number;
  olderCursor: string | null;
  liveCursor: string | null;
  fullTranscript: TranscriptLineRecord[] | undefined;
  fullLoad: FullLoad;
  recovering: boolean;
  olderLoad: 'idle' | 'loading' | 'error';
  meetingRunning: boolean;
  resuming: boolean;
}

export const SAVED_TEXT = 'Сохранено';
export const SAVED_TOAST_MS = 1_500;
export const SUMMARY_SAVE_FAILED = 'Не удалось сохранить сводку';
export const TITLE_SAVE_FAILED = 'Не удалось сохранить название';
export const SUMMARY_UPDATED = 'Сводка обновлена';
export const RESUME_FAILED = 'Не удалось продолжить встречу';
export const RETURN_FAILED = 'Не удалось вернуться во встречу';
export const FULL_TRANSCRIPT_FAILED = 'Не удалось загрузить весь транскрипт';

// What the summary sends back: the classic fields without the view's tag.
export function summaryPayload(summary: ParsedSummary): unknown {
  if (summary.kind === 'sections') return { sections: summary.sections };
  const { kind: _kind, ...fields } = summary;
  return fields;
}

function parsedFromValue(value: unknown): ParsedSummary | undefined {
  if (value === null || value === undefined) return undefined;
  return parseSummary({ summary: typeof value === 'string' ? value : JSON.stringify(value) });
}

export function resumeErrorText(error: unknown): string | undefined {
  const text = errorMessage(error) ?? '';
  if (text.includes('ACCOUNT_DELETION_IN_PROGRESS')) return 'Сначала завершите удаление аккаунта';
  if (text.includes('meeting_already_active') || text.includes('завершите')) return 'Сначала завершите текущую встречу';
  return undefined;
}

const initialSnapshot = (id: string | undefined, finishing: boolean): DetailSnapshot => ({
  id,
  finishing,
  state: initialDetailState,
  total: 0,
  baseTs: 0,
  olderCursor: null,
  liveCursor: null,
  fullTranscript: undefined,
  fullLoad: 'idle',
  recovering: false,
  olderLoad: 'idle',
  meetingRunning: false,
  resuming: false,
});

export class MeetingDetailController {
  private current: DetailSnapshot = initialSnapshot(undefined, false);
  private readonly listeners = new Set<() => void>();
  // One number per load; answers of an older load are dropped.
  private generation = 0;
  private timers = new Map<string, unknown>();
  private titleAttempts = 0;
  private firstSummaryAsked = false;
  private saves: Promise<void> = Promise.resolve();
  private saveNumber = 0;
  // Live pages applied while a load runs, replayed on its result.
  private pagesDuringFull: TranscriptPage[] | undefined;
  private pagesDuringOlder: TranscriptPage[] | undefined;
  private finalSyncRunning = false;
  private liveSyncRunning = false;
  private finalDone = false;
  private fullRunning: Promise<TranscriptLineRecord[]> | undefined;

  constructor(private readonly services: DetailServices) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): DetailSnapshot => this.current;

  private set(patch: Partial<DetailSnapshot>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  dispatch = (action: DetailAction): void => {
    this.set({ state: detailReducer(this.current.state, action) });
  };

  private live(generation: number): boolean {
    return generation === this.generation;
  }

  private schedule(name: string, ms: number, run: () => void): void {
    this.cancel(name);
    const generation = this.generation;
    this.timers.set(
      name,
      this.services.setTimer(() => {
        this.timers.delete(name);
        if (this.live(generation)) run();
      }, ms),
    );
  }

  private cancel(name: string): void {
    const handle = this.timers.get(name);
    if (handle === undefined) return;
    this.services.clearTimer(handle);
    this.timers.delete(name);
  }

  private stopAll(): void {
    for (const handle of this.timers.values()) this.services.clearTimer(handle);
    this.timers.clear();
  }

  dispose(): void {
    this.generation += 1;
    this.stopAll();
  }

  // A reply that is no meeting record counts as a failed read.
  private async fetchMeeting(): Promise<Meeting> {
    const meeting: unknown = await this.services.getMeeting(this.current.id as string);
    if (typeof meeting !== 'object' || meeting === null || typeof (meeting as Meeting).id !== 'string') throw new Error('invalid meeting record');
    return meeting as Meeting;
  }

  // ---- loading

  async open(id: string | undefined, finishing: boolean): Promise<void> {
    this.generation += 1;
    const generation = this.generation;
    this.stopAll();
    this.titleAttempts = 0;
    this.firstSummaryAsked = false;
    this.saves = Promise.resolve();
    this.pagesDuringFull = undefined;
    this.pagesDuringOlder = undefined;
    this.finalSyncRunning = false;
    this.finalDone = false;
    this.fullRunning = undefined;
    this.liveSyncRunning = false;
    this.current = initialSnapshot(id, finishing);
    this.dispatch({ type: 'resetForLoad' });
    void this.recheckActive();
    if (id === undefined || id === '') {
      this.dispatch({ type: 'loadError', cause: new Error('Встреча не указана') });
      return;
    }
    let meeting: Meeting;
    try {
      meeting = await this.fetchMeeting();
    } catch (error) {
      if (!this.live(generation)) return;
      if (/HTTP 404:/.test(errorMessage(error) ?? '')) {
        this.services.leave();
        return;
      }
      this.dispatch({ type: 'loadError', cause: error });
      return;
    }
    if (!this.live(generation)) return;
    this.applyMeeting(meeting);
    if ((meeting.title ?? '').trim() === '' && meeting.summary_status !== 'failed') this.scheduleTitlePoll();
    await this.loadDetails();
  }

  private applyMeeting(meeting: Meeting): void {
    this.dispatch({ type: 'meetingLoaded', meeting, summary: parseSummary(meeting) });
    this.schedulePolls();
  }

  retryDetails = (): void => {
    this.dispatch({ type: 'detailsRetry' });
    void this.loadDetails();
  };

  private async loadDetails(): Promise<void> {
    const generation = this.generation;
    const id = this.current.id as string;
    let page: TranscriptPage;
    let turns: ChatTurn[];
    try {
      [page, turns] = await Promise.all([
        this.services.getTranscriptPage(id, { limit: FIRST_PAGE_LINES, minimumConfirmedWords: MIN_SUMMARY_WORDS }),
        this.services.getChatTurns(id),
      ]);
    } catch (error) {
      if (!this.live(generation)) return;
      console.warn('[meeting] transcript/turns load failed:', error);
      this.dispatch({ type: 'detailsError' });
      return;
    }
    if (!this.live(generation)) return;
    this.set({
      total: page.total ?? page.lines.length,
      baseTs: typeof page.base_ts_ms === 'number' ? page.base_ts_ms : (page.lines[0]?.ts_ms ?? 0),
      olderCursor: page.older_cursor,
      liveCursor: page.live_cursor,
    });
    this.dispatch({ type: 'detailsLoaded', transcript: page.lines, turns });
    const meeting = this.current.state.meeting as Meeting;
    const words = countConfirmedWords(page.lines);
    if ((meeting.title ?? '').trim() === '' && words < MIN_SUMMARY_WORDS) this.cancel('title');
    if (
      !this.firstSummaryAsked &&
      this.current.state.summary === undefined &&
      words >= MIN_SUMMARY_WORDS &&
      (meeting.summary_status === undefined || meeting.summary_status === null) &&
      meeting.status === 'finished'
    ) {
      this.firstSummaryAsked = true;
      void this.regenerate({ initial: true });
    }
    this.schedulePolls();
  }

  // ---- polls

  private schedulePolls(): void {
    const { meeting } = this.current.state;
    if (meeting === null) return;
    const active = meeting.status !== 'finished';
    if (this.current.finishing && active) {
      if (!this.timers.has('finish')) this.schedule('finish', STATUS_POLL_MS, () => void this.pollStatus('finish'));
    } else this.cancel('finish');
    if (meeting.summary_status === 'generating') {
      if (!this.timers.has('summary')) this.schedule('summary', STATUS_POLL_MS, () => void this.pollStatus('summary'));
    } else this.cancel('summary');
    if (this.current.state.detailsLoad !== 'ready') return;
    if (active && this.current.liveCursor !== null) {
      if (!this.timers.has('live') && !this.liveSyncRunning) this.schedule('live', LIVE_POLL_MS, () => void this.syncLive());
    } else this.cancel('live');
    if (!active && this.current.finishing && !this.finalSyncRunning && this.current.liveCursor !== null && !this.finalDone) {
      void this.syncFinal();
    }
  }

  private scheduleTitlePoll(): void {
    this.schedule('title', TITLE_POLL_MS, () => void this.pollTitle());
  }

  private async pollTitle(): Promise<void> {
    const generation = this.generation;
    this.titleAttempts += 1;
    const attempt = this.titleAttempts;
    try {
      const meeting = await this.fetchMeeting();
      if (!this.live(generation)) return;
      if ((meeting.title ?? '').trim() !== '') {
        this.applyMeeting(meeting);
        return;
      }
    } catch (error) {
      if (!this.live(generation)) return;
      console.warn('[meeting] title-poll getMeeting failed, attempt', attempt, error);
    }
    if (attempt < TITLE_POLL_ATTEMPTS) this.scheduleTitlePoll();
  }

  private async pollStatus(kind: 'finish' | 'summary'): Promise<void> {
    const generation = this.generation;
    const before = this.current.state.meeting;
    try {
      const meeting = await this.fetchMeeting();
      if (!this.live(generation)) return;
      const changed = kind === 'finish' ? meeting.status !== before?.status : meeting.summary_status !== 'generating';
      if (changed) {
        this.applyMeeting(meeting);
        return;
      }
    } catch (error) {
      if (!this.live(generation)) return;
      if (kind === 'finish' && /HTTP 404:/.test(errorMessage(error) ?? '')) {
        this.services.leave();
        return;
      }
      console.warn(kind === 'finish' ? '[meeting] finish-poll getMeeting failed' : '[meeting] summary-poll getMeeting failed', error);
    }
    this.schedule(kind, STATUS_POLL_MS, () => void this.pollStatus(kind));
  }

  // ---- live and final transcript

  applyLive(page: TranscriptPage): void {
    const applied = applyLivePage({ lines: this.current.state.transcript, total: this.current.total, baseTs: this.current.baseTs }, page);
    if (page.replace_snapshot === true) this.dispatch({ type: 'replaceTranscript', lines: page.lines, fromTs: page.replace_from_ms ?? 0 });
    else if (page.lines.length > 0) this.dispatch({ type: 'mergeTranscript', lines: page.lines });
    const full = this.current.fullTranscript;
    this.pagesDuringFull?.push(page);
    this.pagesDuringOlder?.push(page);
    this.set({
      total: applied.total,
      baseTs: applied.baseTs,
      fullTranscript: full === undefined ? undefined : applyPageToLines(full, page),
      liveCursor: page.live_cursor ?? this.current.liveCursor,
      recovering: false,
    });
  }

  private async syncLive(): Promise<void> {
    const generation = this.generation;
    this.liveSyncRunning = true;
    try {
      const page = await this.services.getTranscriptPage(this.current.id as string, { limit: LIVE_PAGE_LINES, after: this.current.liveCursor });
      if (!this.live(generation)) return;
      this.applyLive(page);
      this.liveSyncRunning = false;
      if (this.current.state.meeting?.status === 'finished') {
        this.schedulePolls();
        return;
      }
      if (page.has_more_newer) void this.syncLive();
      else this.schedule('live', LIVE_POLL_MS, () => void this.syncLive());
    } catch (error) {
      if (!this.live(generation)) return;
      this.liveSyncRunning = false;
      console.warn('[meeting] live transcript sync failed:', error);
      this.set({ recovering: true });
      this.schedule('live', LIVE_RETRY_MS, () => void this.syncLive());
    }
  }

  private async syncFinal(): Promise<void> {
    const generation = this.generation;
    this.finalSyncRunning = true;
    try {
      for (;;) {
        const page = await this.services.getTranscriptPage(this.current.id as string, { limit: LIVE_PAGE_LINES, after: this.current.liveCursor });
        if (!this.live(generation)) return;
        this.applyLive(page);
        if (!page.has_more_newer) break;
      }
      this.finalDone = true;
      this.finalSyncRunning = false;
    } catch (error) {
      if (!this.live(generation)) return;
      this.finalSyncRunning = false;
      console.warn('[meeting] final transcript sync failed:', error);
      this.set({ recovering: true });
      this.schedule('final', LIVE_RETRY_MS, () => void this.syncFinal());
    }
  }

  // ---- older lines and the full transcript

  canLoadOlder(): boolean {
    return this.current.olderCursor !== null && this.current.olderLoad === 'idle' && this.current.state.detailsLoad === 'ready';
  }

  // Resolves once the older lines are in (or the load failed).
  async loadOlder(): Promise<void> {
    if (this.current.olderCursor === null || this.current.olderLoad === 'loading') return;
    const generation = this.generation;
    this.pagesDuringOlder = [];
    this.set({ olderLoad: 'loading' });
    let page: TranscriptPage;
    try {
      page = await this.services.getTranscriptPage(this.current.id as string, { limit: OLDER_PAGE_LINES, before: this.current.olderCursor });
    } catch (error) {
      if (!this.live(generation)) return;
      this.pagesDuringOlder = undefined;
      console.warn('[meeting] older transcript load failed:', error);
      this.set({ olderLoad: 'error' });
      return;
    }
    if (!this.live(generation)) return;
    const arrived = this.pagesDuringOlder ?? [];
    this.pagesDuringOlder = undefined;
    let lines = mergeTranscriptLines(this.current.state.transcript, page.lines);
    for (const livePage of arrived) lines = applyPageToLines(lines, livePage);
    this.dispatch({ type: 'replaceTranscript', lines, fromTs: -Infinity });
    this.set({
      olderCursor: page.older_cursor,
      olderLoad: 'idle',
      total: arrived.length === 0 && typeof page.total === 'number' ? page.total : this.current.total,
      baseTs: typeof page.base_ts_ms === 'number' ? page.base_ts_ms : this.current.baseTs,
    });
  }

  retryOlder = (): void => {
    this.set({ olderLoad: 'idle' });
    void this.loadOlder();
  };

  // Loads the whole transcript once (callers while it loads share the load);
  // resolves with it, or rejects.
  loadFull(): Promise<TranscriptLineRecord[]> {
    if (this.current.fullTranscript !== undefined) return Promise.resolve(this.current.fullTranscript);
    if (this.fullRunning === undefined) {
      const running = this.readFull().finally(() => {
        if (this.fullRunning === running) this.fullRunning = undefined;
      });
      this.fullRunning = running;
    }
    return this.fullRunning;
  }

  private async readFull(): Promise<TranscriptLineRecord[]> {
    const generation = this.generation;
    this.pagesDuringFull = [];
    this.set({ fullLoad: 'loading' });
    try {
      const { lines } = await this.services.getFullTranscript(this.current.id as string);
      if (!this.live(generation)) throw new Error('transcript request superseded');
      let full = lines;
      for (const page of this.pagesDuringFull ?? []) full = applyPageToLines(full, page);
      this.pagesDuringFull = undefined;
      this.set({ fullTranscript: full, fullLoad: 'ready' });
      return full;
    } catch (error) {
      if (this.live(generation)) {
        this.pagesDuringFull = undefined;
        this.set({ fullLoad: 'error' });
      }
      throw error;
    }
  }

  // ---- summary and title

  private queueSave(patch: { title: string } | { summary: unknown }, failure: { log: string; text: string }): Promise<void> {
    const generation = this.generation;
    const id = this.current.id as string;
    const number = ++this.saveNumber;
    const run = async () => {
      try {
        const meeting = await this.services.updateMeeting(id, patch);
        if (!this.live(generation) || number !== this.saveNumber) return;
        this.dispatch({ type: 'setMeeting', meeting });
        this.services.toast(SAVED_TEXT, SAVED_TOAST_MS);
      } catch (error) {
        if (!this.live(generation)) return;
        console.warn(failure.log, error);
        this.services.toast(failure.text);
        await this.reloadMeeting();
      }
    };
    this.saves = this.saves.then(run);
    return this.saves;
  }

  private async reloadMeeting(): Promise<void> {
    const generation = this.generation;
    try {
      const meeting = await this.fetchMeeting();
      if (this.live(generation)) this.applyMeeting(meeting);
    } catch (error) {
      console.warn('[meeting] reload failed:', error);
    }
  }

  saveSummary(summary: ParsedSummary): Promise<void> {
    if (summary.kind !== 'classic') return Promise.resolve();
    this.dispatch({ type: 'patchSummary', summary });
    return this.queueSave({ summary: summaryPayload(summary) }, { log: '[meeting] patch summary:', text: SUMMARY_SAVE_FAILED });
  }

  saveTitle(title: string): Promise<void> {
    const meeting = this.current.state.meeting;
    const trimmed = title.trim();
    if (meeting === null || trimmed === '' || trimmed === (meeting.title ?? '')) return Promise.resolve();
    this.dispatch({ type: 'setMeeting', meeting: { ...meeting, title: trimmed } });
    return this.queueSave({ title: trimmed }, { log: '[meeting] patch title:', text: TITLE_SAVE_FAILED });
  }

  // Undefined on success, else the text the dialog shows (none for a first summary).
  async regenerate(options: { initial: boolean; instruction?: string; detailLevel?: SummaryDetailLevel }): Promise<string | undefined> {
    const generation = this.generation;
    const id = this.current.id as string;
    this.dispatch({ type: 'summaryStart' });
    await this.saves;
    try {
      const profileId = await this.services.activeProfileId().catch(() => null);
      const reply = await this.services.regenerateSummary(id, {
        initial: options.initial,
        instruction: options.instruction ?? '',
        profileId,
        detailLevel: options.detailLevel ?? 'standard',
      });
      if (!this.live(generation)) return undefined;
      this.dispatch({
        type: 'summaryDone',
        summary: parsedFromValue(reply?.summary),
        remaining: typeof reply?.remaining_today === 'number' ? reply.remaining_today : undefined,
      });
      if (!options.initial) this.services.toast(SUMMARY_UPDATED);
      return undefined;
    } catch (error) {
      if (!this.live(generation)) return undefined;
      this.dispatch({ type: 'summaryFail' });
      if (options.initial) {
        console.warn('[meeting] auto-summary failed:', error);
        return undefined;
      }
      return regenerateErrorText(error);
    }
  }

  // ---- the running meeting

  async recheckActive(): Promise<void> {
    const generation = this.generation;
    const running = await this.services.meetingActive().catch(() => false);
    if (this.live(generation)) this.set({ meetingRunning: running });
  }

  // Undefined on success, else the text to show.
  async resume(): Promise<string | undefined> {
    const meeting = this.current.state.meeting;
    if (meeting === null || this.current.resuming) return undefined;
    const elapsed = typeof meeting.duration_sec === 'number' ? meeting.duration_sec : 0;
    if (elapsed >= MEETING_CAP_SEC) return undefined;
    const generation = this.generation;
    const id = meeting.id;
    let transitioned = false;
    this.set({ resuming: true });
    try {
      const reply = await this.services.resumeMeeting(id);
      transitioned = reply?.transitioned === true;
      await this.services.openOverlay(id, { elapsedSec: elapsed, capSeconds: MEETING_CAP_SEC - elapsed, meetingId: id });
      if (this.live(generation) && reply?.meeting) this.applyMeeting(reply.meeting);
      return undefined;
    } catch (error) {
      if (transitioned) {
        try {
          const undone = await this.services.finishMeeting(id, elapsed);
          if (this.live(generation) && undone) this.applyMeeting(undone);
        } catch (rollback) {
          console.warn('[meeting] resume rollback:', rollback);
        }
      }
      return resumeErrorText(error) ?? userErrorText(error, RESUME_FAILED);
    } finally {
      if (this.live(generation)) this.set({ resuming: false });
      void this.recheckActive();
    }
  }

  // Undefined on success, else the text to show.
  async returnToMeeting(): Promise<string | undefined> {
    try {
      await this.services.returnToActiveMeeting();
      return undefined;
    } catch (error) {
      console.warn('[meeting] return_to_active_meeting failed:', error);
      return userErrorText(error, RETURN_FAILED);
    } finally {
      void this.recheckActive();
    }
  }
}
