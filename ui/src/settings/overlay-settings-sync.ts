// The overlay's five quick values (smart mode, screenshots, the two device
// names and the user's instructions): taken over once from the local storage
// of older versions, then saved automatically. A change waits 300 ms for
// more; one save at a time; a refused save is retried with a growing pause.
import {
  getQuickSettings,
  onQuickSettingsChanged,
  patchQuickSettings,
  type QuickSettings,
  type QuickSettingsPatch,
} from '../shared/quick-settings';

export interface OverlayValues {
  smart: boolean;
  screenshots_master: boolean;
  mic_name: string;
  loopback_name: string;
  user_mode: string;
}

export interface OverlaySettingsState {
  values: OverlayValues;
  sttLanguageHints: string[];
}

export const OVERLAY_STORAGE_KEYS = {
  mic_name: 'briva-assistant.audio.mic_name',
  loopback_name: 'briva-assistant.audio.loopback_name',
  smart: 'briva-assistant.quick.smart',
  screenshots: 'briva-assistant.quick.screenshots',
  user_mode: 'briva-assistant.user_mode',
} as const;

export const AUTOSAVE_DEBOUNCE_MS = 300;
const FIELDS = ['smart', 'screenshots_master', 'mic_name', 'loopback_name', 'user_mode'] as const;
type Field = (typeof FIELDS)[number];

// n: consecutive failures before this one → 1, 2, 4, 8, 16 s, then 30 s.
export function autosaveRetryDelayMs(n: number): number {
  return Math.min(30_000, 1_000 * 2 ** Math.min(n, 5));
}

export interface SettingsClient {
  get: () => Promise<QuickSettings | null>;
  patch: (patch: QuickSettingsPatch) => Promise<QuickSettings>;
  listen: (callback: (settings: QuickSettings) => void) => Promise<() => void>;
}

const defaultClient: SettingsClient = { get: getQuickSettings, patch: patchQuickSettings, listen: onQuickSettingsChanged };

export interface OverlaySettingsOptions {
  onChange: (state: OverlaySettingsState) => void;
  // The overlay's built-in example instructions: never kept as the user's own.
  exampleUserMode?: string;
  storage?: Pick<Storage, 'getItem'>;
  client?: SettingsClient;
}

function readLocal(storage: Pick<Storage, 'getItem'> | undefined, exampleUserMode: string | undefined): OverlayValues {
  const read = (key: string): string | null => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const userMode = read(OVERLAY_STORAGE_KEYS.user_mode) ?? '';
  return {
    mic_name: read(OVERLAY_STORAGE_KEYS.mic_name) ?? '',
    loopback_name: read(OVERLAY_STORAGE_KEYS.loopback_name) ?? '',
    smart: read(OVERLAY_STORAGE_KEYS.smart) === '1',
    screenshots_master: read(OVERLAY_STORAGE_KEYS.screenshots) === '1',
    user_mode: userMode === exampleUserMode ? '' : userMode,
  };
}

function pick(record: QuickSettings): OverlayValues {
  return {
    smart: record.smart,
    screenshots_master: record.screenshots_master,
    mic_name: record.mic_name,
    loopback_name: record.loopback_name,
    user_mode: record.user_mode,
  };
}

export class OverlaySettingsSync {
  #options: OverlaySettingsOptions;
  #client: SettingsClient;
  #values: OverlayValues;
  #hints: string[] = ['en'];
  #baseline: OverlayValues | null = null;
  #autosaveOn = false;
  #pending = false;
  #inFlight = false;
  #failures = 0;
  #debounce: ReturnType<typeof setTimeout> | undefined;
  #retry: ReturnType<typeof setTimeout> | undefined;
  #stopped = false;
  #unlisten: (() => void) | undefined;

  constructor(options: OverlaySettingsOptions) {
    this.#options = options;
    this.#client = options.client ?? defaultClient;
    const storage = options.storage ?? (typeof window === 'undefined' ? undefined : window.localStorage);
    this.#values = readLocal(storage, options.exampleUserMode);
  }

  get state(): OverlaySettingsState {
    return { values: { ...this.#values }, sttLanguageHints: [...this.#hints] };
  }

  get pending(): boolean {
    return this.#pending;
  }

  async start(): Promise<void> {
    this.#client.listen((settings) => this.#onEvent(settings)).then(
      (stop) => {
        if (this.#stopped) stop();
        else this.#unlisten = stop;
      },
      (error: unknown) => console.warn('quick-settings listen failed (master gate):', error),
    );
    let record: QuickSettings | null;
    try {
      record = await this.#client.get();
    } catch (error) {
      // Without the stored values a save could overwrite them: stay off.
      console.warn('quick settings: чтение упало, автосейв выключен:', error);
      return;
    }
    if (this.#stopped) return;
    if (record === null) {
      try {
        await this.#client.patch({ ...this.#values });
      } catch (error) {
        console.warn('миграция настроек не записалась:', error);
      }
    } else {
      this.#values = pick(record);
      if (this.#values.user_mode === this.#options.exampleUserMode) this.#values.user_mode = '';
      this.#hints = [...record.stt_language_hints];
    }
    if (this.#stopped) return;
    this.#autosaveOn = true;
    this.#notify();
    this.#pass();
  }

  // A change made in the overlay.
  update(change: Partial<OverlayValues>): void {
    this.#values = { ...this.#values, ...change };
    this.#notify();
    this.#pass();
  }

  stop(): void {
    this.#stopped = true;
    clearTimeout(this.#debounce);
    clearTimeout(this.#retry);
    this.#unlisten?.();
  }

  #notify(): void {
    if (!this.#stopped) this.#options.onChange(this.state);
  }

  #diff(): QuickSettingsPatch {
    const patch: Record<string, unknown> = {};
    if (this.#baseline === null) return patch;
    for (const field of FIELDS) {
      if (this.#values[field] !== this.#baseline[field]) patch[field] = this.#values[field];
    }
    return patch as QuickSettingsPatch;
  }

  #pass(): void {
    if (!this.#autosaveOn || this.#stopped) return;
    if (this.#baseline === null) {
      this.#baseline = { ...this.#values };
      return;
    }
    if (Object.keys(this.#diff()).length === 0) {
      clearTimeout(this.#debounce);
      if (!this.#inFlight) this.#pending = false;
      return;
    }
    this.#pending = true;
    clearTimeout(this.#debounce);
    this.#debounce = setTimeout(() => {
      if (!this.#inFlight) void this.#save();
    }, AUTOSAVE_DEBOUNCE_MS);
  }

  async #save(): Promise<void> {
    const patch = this.#diff();
    if (Object.keys(patch).length === 0) {
      this.#pending = false;
      return;
    }
    const sent = { ...this.#values };
    this.#inFlight = true;
    let retryScheduled = false;
    try {
      const reply = pick(await this.#client.patch(patch));
      if (this.#stopped) return;
      this.#baseline = { ...reply };
      this.#failures = 0;
      let adopted = false;
      for (const field of FIELDS) {
        if (field in patch || this.#values[field] !== sent[field]) continue;
        if (this.#values[field] !== reply[field]) {
          (this.#values as Record<Field, unknown>)[field] = reply[field];
          adopted = true;
        }
      }
      if (adopted) this.#notify();
    } catch (error) {
      if (this.#stopped) return;
      console.warn('автосейв настроек не записался:', error);
      const delay = autosaveRetryDelayMs(this.#failures);
      this.#failures += 1;
      clearTimeout(this.#retry);
      this.#retry = setTimeout(() => this.#retryPass(), delay);
      retryScheduled = true;
    } finally {
      this.#inFlight = false;
    }
    if (!retryScheduled) this.#pass();
  }

  // A retry sends at once: its pause already passed.
  #retryPass(): void {
    if (this.#stopped || this.#inFlight) return;
    if (Object.keys(this.#diff()).length === 0) {
      this.#pending = false;
      return;
    }
    clearTimeout(this.#debounce);
    void this.#save();
  }

  #onEvent(settings: QuickSettings): void {
    if (this.#stopped) return;
    this.#hints = [...settings.stt_language_hints];
    if (!this.#pending) {
      const taken = {
        smart: settings.smart,
        screenshots_master: settings.screenshots_master,
        mic_name: settings.mic_name,
        loopback_name: settings.loopback_name,
      };
      this.#values = { ...this.#values, ...taken };
      if (this.#baseline !== null) this.#baseline = { ...this.#baseline, ...taken };
    }
    this.#notify();
  }
}
