import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  adoptThemeFromSettings,
  currentThemePreference,
  initTheme,
  setThemePreference,
  subscribeResolvedTheme,
  THEME_STORAGE_KEY,
} from './theme';

// A system colour scheme the test can switch, as the browser would.
class FakeSchemeQuery extends EventTarget {
  constructor(public matches: boolean) {
    super();
  }
  switchTo(dark: boolean) {
    this.matches = dark;
    this.dispatchEvent(new Event('change'));
  }
}

let system: FakeSchemeQuery;
const isDark = () => document.documentElement.classList.contains('dark');

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = '';
  system = new FakeSchemeQuery(false);
  window.matchMedia = ((query: string) => {
    expect(query).toBe('(prefers-color-scheme: dark)');
    return system;
  }) as unknown as typeof window.matchMedia;
});

afterEach(() => {
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe('home theme', () => {
  it.each([
    ['nothing stored', null, true, 'system', true],
    ['an unknown value', 'blue', true, 'system', true],
    ['a value in the wrong case', 'Dark', false, 'system', false],
    ['light on a dark system', 'light', true, 'light', false],
    ['dark on a light system', 'dark', false, 'dark', true],
  ])('%s resolves as its preference', (_case, stored, systemDark, preference, dark) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    system.matches = systemDark;
    initTheme();
    expect(currentThemePreference()).toBe(preference);
    expect(isDark()).toBe(dark);
  });

  it('follows the system scheme at once while the preference is "system", and only then', () => {
    initTheme();
    const seen: string[] = [];
    const stop = subscribeResolvedTheme((theme) => seen.push(theme));
    system.switchTo(true);
    expect(isDark()).toBe(true);
    system.switchTo(false);
    expect(isDark()).toBe(false);

    setThemePreference('light');
    system.switchTo(true);
    expect(isDark()).toBe(false);
    setThemePreference('dark');
    system.switchTo(false);
    expect(isDark()).toBe(true);
    stop();
    expect(seen).toEqual(['dark', 'light', 'dark']);
  });

  it('a second start does not leave the first one following the system', () => {
    localStorage.setItem(THEME_STORAGE_KEY, 'system');
    initTheme();
    localStorage.setItem(THEME_STORAGE_KEY, 'light');
    initTheme();
    system.switchTo(true);
    expect(isDark()).toBe(false);
  });

  it('adopts the stored settings: kept locally when they differ, default "system" when theirs is missing', () => {
    initTheme();
    adoptThemeFromSettings({ theme: 'dark' });
    expect([currentThemePreference(), localStorage.getItem(THEME_STORAGE_KEY), isDark()]).toEqual(['dark', 'dark', true]);

    // The same preference again writes nothing.
    localStorage.removeItem(THEME_STORAGE_KEY);
    adoptThemeFromSettings({ theme: 'dark' });
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBeNull();

    adoptThemeFromSettings({ ui_locale: 'de' });
    expect([currentThemePreference(), isDark()]).toEqual(['system', false]);
    adoptThemeFromSettings(null);
    expect(currentThemePreference()).toBe('system');
  });
});
