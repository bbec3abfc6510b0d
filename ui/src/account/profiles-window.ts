// The profiles window belongs to the coach work. Until that work registers
// how to open it, the profile menu shows the entry but it cannot be chosen.
// Anyone in the home window may ask for it with openProfilesModal; the
// request waits until the menu and the opener are both there.
import { useSyncExternalStore } from 'react';

export type ProfilesWindowOpener = (returnFocus: HTMLElement | null) => void;

export const OPEN_PROFILES_EVENT = 'brivaneth:open-profiles';

let opener: ProfilesWindowOpener | null = null;
const listeners = new Set<() => void>();
let pending: { returnFocus: HTMLElement | null } | null = null;

export function setProfilesWindowOpener(open: ProfilesWindowOpener | null): void {
  opener = open;
  for (const listener of [...listeners]) listener();
}

export function useProfilesWindowOpener(): ProfilesWindowOpener | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => opener,
  );
}

// Remembers the element to focus afterwards and tells the menu.
export function openProfilesModal(returnFocus?: HTMLElement | null): void {
  pending = { returnFocus: returnFocus ?? null };
  window.dispatchEvent(new Event(OPEN_PROFILES_EVENT));
}

// The pending request, taken once.
export function takeProfilesRequest(): { returnFocus: HTMLElement | null } | null {
  const request = pending;
  pending = null;
  return request;
}
