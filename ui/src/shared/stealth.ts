// Stealth mode as the overlay and home pages see it: read it, switch it, and
// hear of a change made in any window.
import { invoke, listen, type UnlistenFn } from './bridge';

export const STEALTH_CHANGED = 'stealth-changed';

// Until the program has answered, every control shows the mode as on (the
// program's own default).
export const STEALTH_ASSUMED = true;

export async function getStealthMode(): Promise<boolean> {
  const reply = await invoke<unknown>('get_stealth_mode');
  return typeof reply === 'boolean' ? reply : STEALTH_ASSUMED;
}

// Rejects with the command's error text.
export async function setStealthMode(enabled: boolean): Promise<void> {
  await invoke('set_stealth_mode', { enabled });
}

export function onStealthChanged(callback: (enabled: boolean) => void): Promise<UnlistenFn> {
  return listen<unknown>(STEALTH_CHANGED, (event) => {
    if (typeof event.payload === 'boolean') callback(event.payload);
  });
}
