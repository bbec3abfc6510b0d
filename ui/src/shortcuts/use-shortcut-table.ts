// A window's current shortcut table: the defaults until the program's first
// state arrives, then whatever it reports.
import { useEffect, useState } from 'react';
import { isShellPresent } from '../shared/platform';
import { subscribeShortcutState } from './bridge';
import { DEFAULT_SHORTCUT_SETTINGS, type GlobalShortcutSettings } from './table';

export function useShortcutTable(): GlobalShortcutSettings {
  const [table, setTable] = useState<GlobalShortcutSettings>(DEFAULT_SHORTCUT_SETTINGS);
  useEffect(() => {
    if (!isShellPresent()) return undefined;
    return subscribeShortcutState(
      (state) => setTable(state.settings),
      (error: unknown) => console.warn('shortcut settings failed:', error),
    );
  }, []);
  return table;
}
