// Whether a new meeting can be started now. The meetings list knows (it is
// the condition under which it lets the user press Start) and sets it; the
// home shell forwards it to the meeting prompt.
import { useSyncExternalStore } from 'react';

let available = false;
const listeners = new Set<() => void>();

export function setMeetingStartAvailable(next: boolean): void {
  if (next === available) return;
  available = next;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useMeetingStartAvailable(): boolean {
  return useSyncExternalStore(subscribe, () => available);
}
