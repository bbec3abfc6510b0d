// The quick-settings client: read, patch and change notification, with the
// UI's copy of the defaults filling keys a reply or an event leaves out.
import { emit, listen, invoke, type UnlistenFn } from './bridge';

export type ThemeSetting = 'system' | 'light' | 'dark';

export interface QuickSettings {
  smart: boolean;
  screenshots: boolean;
  mic_name: string;
  loopback_name: string;
  user_mode: string;
  agc: boolean;
  screenshots_master: boolean;
  theme: ThemeSetting;
  ui_locale: string;
  ui_locale_initialized: boolean;
  ui_locale_pending_sync: boolean;
  ui_locale_policy_version: number;
  stt_language_hints: string[];
  output_locale: string;
  meeting_start_suggestions: boolean;
  markdown_export_enabled: boolean;
  markdown_export_dir: string;
  onboarding_completed: boolean;
  // The shortcut keys come along in replies; only the shortcut commands use them.
  [other: string]: unknown;
}

export type QuickSettingsPatch = Partial<Omit<QuickSettings, 'ui_locale_policy_version'>>;

export const QUICK_SETTINGS_CHANGED = 'quick-settings-changed';

export const quickSettingsDefaults: Readonly<QuickSettings> = Object.freeze({
  smart: false,
  screenshots: false,
  mic_name: '',
  loopback_name: '',
  user_mode: '',
  agc: true,
  screenshots_master: true,
  theme: 'system',
  ui_locale: 'en',
  ui_locale_initialized: true,
  ui_locale_pending_sync: false,
  ui_locale_policy_version: 2,
  stt_language_hints: ['en'],
  output_locale: 'en',
  meeting_start_suggestions: true,
  markdown_export_enabled: true,
  markdown_export_dir: '',
  onboarding_completed: false,
});

export function withDefaults(record: unknown): QuickSettings {
  const fields = typeof record === 'object' && record !== null && !Array.isArray(record) ? record : {};
  return { ...quickSettingsDefaults, stt_language_hints: [...quickSettingsDefaults.stt_language_hints], ...fields };
}

// Null means there is no settings file yet.
export async function getQuickSettings(): Promise<QuickSettings | null> {
  const reply = await invoke<unknown>('get_quick_settings');
  return reply === null || reply === undefined ? null : withDefaults(reply);
}

// The program stores the patch and replies with the whole record; this
// client then tells every window (itself included). Only this client sends
// the change event, and only after its own successful patch.
export async function patchQuickSettings(patch: QuickSettingsPatch): Promise<QuickSettings> {
  const record = withDefaults(await invoke<unknown>('patch_quick_settings', { patch }));
  await emit(QUICK_SETTINGS_CHANGED, record).catch(() => {});
  return record;
}

export function onQuickSettingsChanged(callback: (settings: QuickSettings) => void): Promise<UnlistenFn> {
  return listen<unknown>(QUICK_SETTINGS_CHANGED, (event) => callback(withDefaults(event.payload)));
}
