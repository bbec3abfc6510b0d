// The shortcut that brings hidden windows back (`toggle_overlay`): whether
// it is registered now, and how it reads, from the pages' shortcut client.
import { DEFAULT_SHORTCUT_SETTINGS, formatAccelerator, getGlobalShortcuts, isMacPlatform, subscribeShortcutState } from '../shortcuts';

export interface ReturnShortcut {
  active: boolean;
  accelerator: string;
  revision: number;
}

export const DEFAULT_RETURN_ACCELERATOR = DEFAULT_SHORTCUT_SETTINGS.toggle_overlay.accelerator;

interface ShortcutStateReply {
  settings?: { toggle_overlay?: { accelerator?: unknown } };
  toggle_overlay?: { active?: unknown };
  revision?: unknown;
}

// The return shortcut of a whole shortcut state (reply or event payload).
export function returnShortcutOf(state: unknown): ReturnShortcut {
  const reply = (typeof state === 'object' && state !== null ? state : {}) as ShortcutStateReply;
  const accelerator = reply.settings?.toggle_overlay?.accelerator;
  return {
    active: reply.toggle_overlay?.active === true,
    accelerator: typeof accelerator === 'string' && accelerator !== '' ? accelerator : DEFAULT_RETURN_ACCELERATOR,
    revision: typeof reply.revision === 'number' ? reply.revision : 0,
  };
}

export async function readReturnShortcut(): Promise<ReturnShortcut> {
  return returnShortcutOf(await getGlobalShortcuts());
}

// Keeps `onState` told of the return shortcut; only the newest request is
// delivered, and never a state older than one already delivered.
export function watchReturnShortcut(onState: (shortcut: ReturnShortcut) => void, onError: (error: unknown) => void): () => void {
  return subscribeShortcutState((state) => onState(returnShortcutOf(state)), onError);
}

// An accelerator as the user reads it ("CommandOrControl+Enter" is
// "Ctrl + Enter").
export function formatReturnAccelerator(accelerator: string): string {
  return formatAccelerator(accelerator, isMacPlatform());
}
