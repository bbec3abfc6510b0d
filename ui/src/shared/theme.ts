// The colour theme of a page: the class "dark" on the root element. The home
// window keeps the user's preference under "briva.theme"; the meeting prompt
// takes it from its address.
import { useSyncExternalStore } from 'react';

export type ThemePreference = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'briva.theme';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function parseThemePreference(value: unknown): ThemePreference {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system';
}

function darkQuery(): MediaQueryList | undefined {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : undefined;
}

export function systemPrefersDark(): boolean {
  return darkQuery()?.matches === true;
}

export function resolveTheme(preference: ThemePreference, systemDark: boolean = systemPrefersDark()): ResolvedTheme {
  return preference === 'dark' || (preference === 'system' && systemDark) ? 'dark' : 'light';
}

export function applyTheme(theme: ResolvedTheme): void {
  document.documentElement.classList.toggle('dark', theme === 'dark');
}

export function readThemePreference(): ThemePreference {
  try {
    return parseThemePreference(window.localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return 'system';
  }
}

// ---- the page's one preference and the theme it resolves to

let preference: ThemePreference = 'system';
let resolved: ResolvedTheme = 'light';
const preferenceListeners = new Set<(next: ThemePreference) => void>();
const resolvedListeners = new Set<(next: ResolvedTheme) => void>();
let stopFollowingSystem: (() => void) | undefined;

function show(): void {
  const next = resolveTheme(preference);
  applyTheme(next);
  if (next === resolved) return;
  resolved = next;
  for (const listener of [...resolvedListeners]) listener(next);
}

export function currentThemePreference(): ThemePreference {
  return preference;
}

export function currentResolvedTheme(): ResolvedTheme {
  return resolved;
}

// Stores the preference and applies it at once.
export function setThemePreference(next: ThemePreference): void {
  const changed = next !== preference;
  preference = next;
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, next);
  } catch {
    // The theme still applies for this page.
  }
  show();
  if (changed) for (const listener of [...preferenceListeners]) listener(next);
}

// A preference from the stored settings: taken only when it differs.
export function adoptThemePreference(next: ThemePreference): void {
  if (next !== preference) setThemePreference(next);
}

// A quick-settings record (or the payload of "quick-settings-changed"); a
// record without a usable theme means the default, "system".
export function adoptThemeFromSettings(settings: unknown): void {
  if (typeof settings !== 'object' || settings === null) return;
  adoptThemePreference(parseThemePreference((settings as { theme?: unknown }).theme));
}

export function subscribeThemePreference(listener: (next: ThemePreference) => void): () => void {
  preferenceListeners.add(listener);
  return () => preferenceListeners.delete(listener);
}

export function subscribeResolvedTheme(listener: (next: ResolvedTheme) => void): () => void {
  resolvedListeners.add(listener);
  return () => resolvedListeners.delete(listener);
}

export function useResolvedTheme(): ResolvedTheme {
  return useSyncExternalStore(subscribeResolvedTheme, currentResolvedTheme);
}

// Reads the stored preference, applies it and follows the system's scheme
// while the preference is "system". Calling it again starts over.
export function initTheme(): void {
  stopFollowingSystem?.();
  stopFollowingSystem = undefined;
  preference = readThemePreference();
  const query = darkQuery();
  if (query !== undefined) {
    const onSystemChange = () => {
      if (preference === 'system') show();
    };
    query.addEventListener('change', onSystemChange);
    stopFollowingSystem = () => query.removeEventListener('change', onSystemChange);
  }
  show();
}
