// The overlay's coach: runs one request at a time from a button, a question
// or a shortcut, streams its answer into the chat list, and keeps the
// meeting's coach identifiers (run id, diagnostic session, latest K event).
// The meeting runtime tells it when a meeting starts, stops or ends.
import { invoke } from '../shared/bridge';
import { errorMessage } from '../shared/errors';
import type { ChatTurn } from '../shared/meetings-api';
import { stripPromptTags } from '../shared/answer';
import { listProfiles, onActiveProfileChanged, type Profile } from '../profiles/profiles-api';
import { latestFinalOrder, type TranscriptDelta, type TranscriptState } from '../transcript/timeline';
import { COACH_BUTTONS, streamCoachAnswer, type ChatHistoryItem, type CoachButton, type CoachRequest } from './coach-request';
import { COACH_PROFILE_UNAVAILABLE, PROFILE_UNAVAILABLE, coachErrorMessage } from './error-message';

export const CHAT_LIST_LENGTH = 50;
export const CHAT_HISTORY_LENGTH = 10;
export const WATERMARK_WAIT_MS = 500;
export const SCREENSHOT_WAIT_MS = 500;
export const COACH_HEIGHT_PX = 640;

export interface CoachSuggestion {
  id: string;
  button: CoachButton;
  freeformText?: string;
  timestamp: number;
  whenSec?: number;
  response: string;
  streaming: boolean;
  smart: boolean;
  imageB64?: string;
  error?: string;
  elapsedMs?: number;
}

export interface CoachSettings {
  smart: boolean;
  screenshots: boolean;
  sttLanguageHints: string[];
}

// What the coach reads of the meeting and the page around it.
export interface CoachHost {
  locked(): boolean;
  meetingTimeSec(): number;
  transcriptText(): string;
  // Resolves once the meeting's saved history is consistent; fails when it
  // cannot become so.
  historyReady(): Promise<void>;
  settings(): CoachSettings;
  showChat(): void;
  requestHeight(height: number): Promise<unknown>;
}

export interface CoachView {
  items: readonly CoachSuggestion[];
  busy: boolean;
  activeAction: CoachButton | null;
}

export interface CoachOptions {
  randomId?: () => string;
  // Runs the callback at the next animation frame.
  nextFrame?: (callback: () => void) => void;
  profiles?: { list: () => Promise<Profile[]>; onActiveChanged: (handler: () => void) => Promise<() => void> };
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const defaultFrame = (callback: () => void) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
  else setTimeout(callback, 16);
};

function entryId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

export class CoachController {
  items: CoachSuggestion[] = [];
  busy = false;
  activeAction: CoachButton | null = null;
  runId: string;
  diagnosticSessionId: string;
  latestKEventId: string | null = null;
  contextSequence = 0;
  activeProfile: Profile | null = null;

  #host: CoachHost | null = null;
  #randomId: () => string;
  #nextFrame: (callback: () => void) => void;
  #profiles: NonNullable<CoachOptions['profiles']>;
  #run: AbortController | null = null;
  #loadNumber = 0;
  #pendingLoad: Promise<void> | null = null;
  #listeners = new Set<() => void>();
  #view: CoachView | null = null;

  constructor(options: CoachOptions = {}) {
    this.#randomId = options.randomId ?? (() => crypto.randomUUID());
    this.#nextFrame = options.nextFrame ?? defaultFrame;
    this.#profiles = options.profiles ?? { list: listProfiles, onActiveChanged: onActiveProfileChanged };
    this.runId = this.#randomId();
    this.diagnosticSessionId = this.#randomId();
  }

  attach(host: CoachHost): void {
    this.#host = host;
  }

  // Page load: the active profile now and after every change of it.
  async start(): Promise<() => void> {
    this.reloadProfiles().catch((error: unknown) => console.warn('[profiles] initial load failed:', error));
    const stop = await this.#profiles.onActiveChanged(() => {
      this.reloadProfiles().catch((error: unknown) => console.warn('[profiles] reload failed:', error));
    });
    return stop;
  }

  // ---- view

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): CoachView => {
    this.#view ??= { items: this.items, busy: this.busy, activeAction: this.activeAction };
    return this.#view;
  };

  #changed(): void {
    this.#view = null;
    for (const listener of [...this.#listeners]) listener();
  }

  #update(id: string, change: (entry: CoachSuggestion) => CoachSuggestion): void {
    let touched = false;
    this.items = this.items.map((entry) => {
      if (entry.id !== id) return entry;
      touched = true;
      return change(entry);
    });
    if (touched) this.#changed();
  }

  #remove(id: string): void {
    this.items = this.items.filter((entry) => entry.id !== id);
    this.#changed();
  }

  // ---- profiles

  // Only the newest load may set the active profile.
  reloadProfiles(): Promise<void> {
    this.#loadNumber += 1;
    const number = this.#loadNumber;
    const load: Promise<void> = this.#profiles
      .list()
      .then(
        (profiles) => {
          if (number === this.#loadNumber) this.activeProfile = profiles.find((profile) => profile.is_active) ?? null;
        },
        (error: unknown) => {
          if (number === this.#loadNumber) this.activeProfile = null;
          throw error;
        },
      )
      .finally(() => {
        if (this.#pendingLoad === load) this.#pendingLoad = null;
      });
    this.#pendingLoad = load;
    return load;
  }

  async #settleProfiles(first: Promise<void>): Promise<Profile | null> {
    let load: Promise<void> | null = first;
    while (load !== null) {
      try {
        await load;
      } catch (error) {
        console.warn('[profiles] reload before Coach failed:', error);
      }
      load = this.#pendingLoad !== null && this.#pendingLoad !== load ? this.#pendingLoad : null;
    }
    return this.activeProfile;
  }

  // ---- meeting points

  meetingStarted(): void {
    this.abort();
    this.items = [];
    this.runId = this.#randomId();
    this.diagnosticSessionId = this.#randomId();
    this.latestKEventId = null;
    this.contextSequence = 0;
    this.#changed();
  }

  // Stop, finish, clear and the view's cancel: the partial answer stays.
  abort(): void {
    this.#run?.abort();
    this.#run = null;
    this.busy = false;
    this.activeAction = null;
    this.#changed();
  }

  clearAnswers(): void {
    this.items = [];
    this.#changed();
  }

  resumeTurns(turns: readonly ChatTurn[], firstLineTsMs: number | null): void {
    const known = new Set(this.items.map((entry) => entry.id));
    const restored: CoachSuggestion[] = [];
    for (const turn of turns) {
      const id = `resume-${turn.id}`;
      if (known.has(id)) continue;
      known.add(id);
      const button = COACH_BUTTONS.includes(turn.button as CoachButton) ? (turn.button as CoachButton) : 'help';
      const goal = typeof turn.action_goal === 'string' && turn.action_goal !== '' ? turn.action_goal : turn.question;
      const entry: CoachSuggestion = {
        id,
        button,
        timestamp: turn.ts_ms,
        response: stripPromptTags(turn.response ?? ''),
        streaming: false,
        smart: false,
      };
      if (typeof goal === 'string' && goal !== '') entry.freeformText = goal;
      if (firstLineTsMs !== null && firstLineTsMs <= turn.ts_ms) entry.whenSec = Math.round((turn.ts_ms - firstLineTsMs) / 1000);
      restored.push(entry);
    }
    if (restored.length === 0) return;
    this.items = [...restored, ...this.items].slice(-CHAT_LIST_LENGTH);
    this.#changed();
  }

  // After a transcript delta reached the timeline.
  trackLatestKEvent(delta: TranscriptDelta, timeline: TranscriptState): void {
    if (delta.channel !== 'K' || (delta.error_code !== undefined && delta.error_code !== null)) return;
    const spoken = (delta.tokens ?? []).some((token) => {
      const text = (token.text ?? '').trim();
      return text !== '' && text !== '<end>' && text !== '<fin>';
    });
    if (!spoken) return;
    const order = latestFinalOrder(timeline, 'K');
    if (order === 0 || order === this.contextSequence) return;
    this.contextSequence = order;
    this.latestKEventId = `${this.runId}:${delta.session_seq ?? 0}:${order}`;
  }

  // ---- a run

  async runCoach(button: CoachButton, text?: string): Promise<void> {
    const host = this.#host;
    if (host === null || host.locked()) return;
    const profileLoad = this.#pendingLoad ?? this.reloadProfiles();
    profileLoad.catch(() => {});

    this.#run?.abort();
    const run = new AbortController();
    this.#run = run;
    const { signal } = run;
    this.busy = true;
    this.activeAction = button;
    host.showChat();
    host.requestHeight(COACH_HEIGHT_PX).catch(() => {});

    const settings = host.settings();
    const startedAt = Date.now();
    const entry: CoachSuggestion = {
      id: entryId(),
      button,
      timestamp: startedAt,
      whenSec: Math.max(0, Math.floor(host.meetingTimeSec())),
      response: '',
      streaming: true,
      smart: settings.smart,
    };
    if (text !== undefined && text !== '') entry.freeformText = text;
    this.items = [...this.items, entry].slice(-CHAT_LIST_LENGTH);
    this.#changed();

    const watermark = invoke('wait_for_stt_watermark').then(
      () => undefined,
      (error: unknown) => console.warn('[runCoach] STT watermark failed, using latest transcript:', error),
    );
    const screenshot: Promise<string | null> = settings.screenshots
      ? Promise.race([
          invoke<unknown>('capture_screen_base64').then(
            (image) => (typeof image === 'string' && image !== '' ? image : null),
            (error: unknown) => {
              console.warn('[runCoach] capture_screen_base64 failed, fail-open:', error);
              return null;
            },
          ),
          delay(SCREENSHOT_WAIT_MS).then(() => null),
        ])
      : Promise.resolve(null);

    await Promise.race([watermark, delay(WATERMARK_WAIT_MS)]);
    const watermarkMs = Date.now() - startedAt;
    if (signal.aborted) {
      this.#remove(entry.id);
      return;
    }
    const image = await screenshot;
    const screenshotMs = Date.now() - startedAt;
    if (image !== null) this.#update(entry.id, (current) => ({ ...current, imageB64: image }));
    else if (settings.screenshots) console.warn('[runCoach] capture_screen_base64 timeout/fail, fail-open, запрос без image');
    if (signal.aborted) {
      this.#remove(entry.id);
      return;
    }

    let first = true;
    let pending = '';
    let frameAsked = false;
    const flush = () => {
      frameAsked = false;
      if (signal.aborted || pending === '') return;
      const piece = pending;
      pending = '';
      this.#update(entry.id, (current) => ({ ...current, response: current.response + piece }));
    };
    try {
      const profile = await this.#settleProfiles(profileLoad);
      if (profile === null) throw new Error(COACH_PROFILE_UNAVAILABLE);
      try {
        await host.historyReady();
      } catch (error) {
        if (signal.aborted) return;
        throw error;
      }
      if (signal.aborted) return;
      const request: CoachRequest = {
        button,
        transcript: host.transcriptText(),
        user_mode: profile.prompt ?? '',
        freeform_text: text ?? null,
        stt_language_hints: settings.sttLanguageHints,
        chat_history: this.#chatHistory(entry.id),
        smart: settings.smart,
        image_b64: image,
        profile_id: profile.id,
        diagnostic_session_id: this.diagnosticSessionId,
        client_request_id: this.#randomId(),
        latest_k_event_id: this.latestKEventId,
        context_sequence: this.contextSequence,
        context_contract: 'full-v1',
        context_complete: true,
      };
      const sentAt = Date.now();
      for await (const chunk of streamCoachAnswer(request, signal)) {
        if (signal.aborted) break;
        if (first) {
          first = false;
          const now = Date.now();
          console.info('[runCoach] first chunk', {
            click_to_first_ms: now - startedAt,
            watermark_ms: watermarkMs,
            screenshot_ms: screenshotMs,
            setup_ms: sentAt - startedAt,
            network_ms: now - sentAt,
          });
          this.#update(entry.id, (current) => ({ ...current, response: current.response + chunk }));
          continue;
        }
        pending += chunk;
        if (!frameAsked) {
          frameAsked = true;
          this.#nextFrame(flush);
        }
      }
      flush();
    } catch (error) {
      if (signal.aborted) return;
      flush();
      const code = errorMessage(error) ?? String(error);
      const message = code === COACH_PROFILE_UNAVAILABLE ? PROFILE_UNAVAILABLE : coachErrorMessage(code);
      this.#update(entry.id, (current) => ({ ...current, error: message }));
    } finally {
      this.#update(entry.id, (current) => ({ ...current, streaming: false, elapsedMs: Date.now() - startedAt }));
      if (!signal.aborted) {
        this.busy = false;
        this.#changed();
      }
      if (this.#run === run && !signal.aborted) this.#run = null;
    }
  }

  // The view's cancel.
  cancel(): void {
    this.abort();
  }

  #chatHistory(exceptId: string): ChatHistoryItem[] {
    return this.items
      .filter((entry) => entry.id !== exceptId && !entry.streaming && entry.error === undefined && entry.response.trim() !== '')
      .slice(-CHAT_HISTORY_LENGTH)
      .map((entry) => ({
        button: entry.button,
        freeform_text: entry.freeformText ?? null,
        timestamp: entry.timestamp,
        response: entry.response,
      }));
  }
}
