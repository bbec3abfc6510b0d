// The theme choice of the settings dialog: shown at once through the page's
// theme store, then stored in the quick settings for the other windows.
import { useSyncExternalStore } from 'react';
import { patchQuickSettings } from '../shared/quick-settings';
import {
  currentThemePreference,
  setThemePreference,
  subscribeThemePreference,
  type ThemePreference,
} from '../shared/theme';

// The returned promise rejects with the save's error.
export async function setTheme(preference: ThemePreference): Promise<void> {
  setThemePreference(preference);
  await patchQuickSettings({ theme: preference });
}

export function useThemePreference(): ThemePreference {
  return useSyncExternalStore(subscribeThemePreference, currentThemePreference);
}
