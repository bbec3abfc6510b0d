// The home window's Start: creates the meeting on the backend and opens the
// overlay at the same time, then binds the two by the start generation.
// When the backend names another active meeting, the user may end it and
// start anew.
import {
  abortPendingMeeting,
  bindPendingMeeting,
  meetingActive,
  openOverlayForPendingStart,
  prepareNextMeeting,
  returnToActiveMeeting,
} from '../shared/commands';
import { userErrorText, type Translate } from '../shared/errors';
import { activeMeetingConflict, createMeeting, deleteMeeting, finishMeeting, type Meeting } from '../shared/meetings-api';
import { getQuickSettings } from '../shared/quick-settings';

export const START_FAILED = 'Не удалось начать встречу';
export const RETURN_FAILED = 'Не удалось вернуться во встречу';
export const SETTINGS_UNREADABLE = 'Настройки не прочитались';
export const PREPARE_FAILED = 'Не удалось подготовить встречу';

export interface StartFlowState {
  meetingActive: boolean;
  starting: boolean;
  returning: boolean;
  startError: { cause: unknown } | null;
  conflictMeetingId: string | null;
}

export interface StartFlowOptions {
  translate?: Translate;
  // A failed return: the shell's toast.
  notify?: (text: string) => void;
}

const settledValue = <T>(result: PromiseSettledResult<T>): T | undefined =>
  result.status === 'fulfilled' ? result.value : undefined;

export class HomeStartFlow {
  state: StartFlowState = { meetingActive: false, starting: false, returning: false, startError: null, conflictMeetingId: null };
  #listeners = new Set<() => void>();
  #startGuard = false;
  #returnGuard = false;
  #activeRead = 0;
  #options: StartFlowOptions;

  constructor(options: StartFlowOptions = {}) {
    this.#options = options;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): StartFlowState => this.state;

  #set(change: Partial<StartFlowState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.#listeners]) listener();
  }

  async start(conflictMeetingId: string | null = null): Promise<void> {
    if (this.state.meetingActive || this.state.starting || this.#startGuard) return;
    this.#startGuard = true;
    this.#set({ startError: null, starting: true, meetingActive: true });
    let generation: number | undefined;
    let created: Meeting | undefined;
    try {
      await prepareNextMeeting();
      if (conflictMeetingId !== null) await finishMeeting(conflictMeetingId, 0);
      let outputLocale: string;
      try {
        outputLocale = (await getQuickSettings())?.output_locale || 'en';
      } catch {
        throw new Error(SETTINGS_UNREADABLE);
      }
      const [overlay, meeting] = await Promise.allSettled([openOverlayForPendingStart(), createMeeting(outputLocale)]);
      generation = settledValue(overlay);
      created = settledValue(meeting);
      if (overlay.status === 'rejected') throw overlay.reason;
      if (meeting.status === 'rejected') throw meeting.reason;
      if (typeof generation !== 'number' || typeof created?.id !== 'string') throw new Error(PREPARE_FAILED);
      await bindPendingMeeting(generation, created.id);
    } catch (error) {
      if (generation !== undefined) await abortPendingMeeting(generation).catch(() => {});
      this.#set({ meetingActive: false });
      const conflict = conflictMeetingId === null ? activeMeetingConflict(error) : undefined;
      if (conflict !== undefined) {
        this.#set({ conflictMeetingId: conflict });
      } else {
        this.#set({ startError: { cause: error } });
        console.error('[home] start meeting:', userErrorText(error, START_FAILED, this.#options.translate));
        if (typeof created?.id === 'string') await deleteMeeting(created.id).catch(() => {});
      }
    } finally {
      this.#startGuard = false;
      this.#set({ starting: false });
    }
  }

  // "Завершить и начать" of the conflict dialog.
  endConflictAndStart(): Promise<void> {
    const id = this.state.conflictMeetingId;
    this.#set({ conflictMeetingId: null });
    return id === null ? Promise.resolve() : this.start(id);
  }

  dismissConflict(): void {
    this.#set({ conflictMeetingId: null });
  }

  async returnToMeeting(): Promise<void> {
    if (!this.state.meetingActive || this.#returnGuard) return;
    this.#returnGuard = true;
    this.#set({ returning: true });
    try {
      await returnToActiveMeeting();
    } catch (error) {
      const text = userErrorText(error, RETURN_FAILED, this.#options.translate);
      this.#options.notify?.(text);
      console.error('[home] return to meeting:', text);
      await this.refreshActive();
    } finally {
      this.#returnGuard = false;
      this.#set({ returning: false });
    }
  }

  // Only the newest read applies; a failed read changes nothing.
  async refreshActive(): Promise<void> {
    this.#activeRead += 1;
    const read = this.#activeRead;
    try {
      const active = await meetingActive();
      if (read === this.#activeRead) this.#set({ meetingActive: active });
    } catch (error) {
      console.warn('[home] meeting_active failed:', error);
    }
  }
}
