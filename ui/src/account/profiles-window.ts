// The profiles window belongs to the coach work. Until that work registers
// how to open it, the profile menu shows the entry but it cannot be chosen.
import { useSyncExternalStore } from 'react';

let opener: (() => void) | null = null;
const listeners = new Set<() => void>();

export function setProfilesWindowOpener(open: (() => void) | null): void {
  opener = open;
  for (const listener of [...listeners]) listener();
}

export function useProfilesWindowOpener(): (() => void) | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => opener,
  );
}
