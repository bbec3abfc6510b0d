// Which settings section is open, if any. Any view may ask for the dialog;
// the one host on the home screen shows it.
import { useSyncExternalStore } from 'react';

export const GENERAL_SECTION = 'general';

interface ModalState {
  open: boolean;
  section: string;
}

let state: ModalState = { open: false, section: GENERAL_SECTION };
const listeners = new Set<() => void>();

function set(next: ModalState): void {
  state = next;
  for (const listener of listeners) listener();
}

export function openSettingsModal(section: string = GENERAL_SECTION): void {
  set({ open: true, section });
}

export function closeSettingsModal(): void {
  set({ ...state, open: false });
}

export function showSettingsSection(section: string): void {
  set({ ...state, section });
}

export function useSettingsModal(): ModalState {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => state,
  );
}
