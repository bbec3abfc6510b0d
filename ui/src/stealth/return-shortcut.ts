// The shortcut that brings hidden windows back (`toggle_overlay`): whether
// it is registered now, and how it reads. Read straight from the program's
// shortcut state; the pages' shared shortcut client can take this over.
import { invoke, listen, type UnlistenFn } from '../shared/bridge';

export interface ReturnShortcut {
  active: boolean;
  accelerator: string;
  revision: number;
}

export const DEFAULT_RETURN_ACCELERATOR = 'CommandOrControl+Enter';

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
  return returnShortcutOf(await invoke<unknown>('get_global_shortcuts'));
}

// Keeps `onState` told of the return shortcut: every status event, and one
// read once the listeners are in place (also when one of them failed), again
// after each table change. Only the newest request is delivered, and never a
// state older than one already delivered. The returned function stops it all,
// listeners still being set up included.
export function watchReturnShortcut(onState: (shortcut: ReturnShortcut) => void, onError: (error: unknown) => void): () => void {
  let open = true;
  let newest = 0;
  let delivered = -1;
  const unlisteners: UnlistenFn[] = [];
  const deliver = (request: number, shortcut: ReturnShortcut) => {
    if (!open || request !== newest || shortcut.revision < delivered) return;
    delivered = shortcut.revision;
    onState(shortcut);
  };
  const fetch = () => {
    const request = ++newest;
    readReturnShortcut().then(
      (shortcut) => deliver(request, shortcut),
      (error: unknown) => {
        if (open && request === newest) onError(error);
      },
    );
  };
  const listening = (event: string, handler: (payload: unknown) => void) =>
    listen<unknown>(event, (record) => {
      if (open) handler(record.payload);
    }).then(
      (stop) => {
        if (open) unlisteners.push(stop);
        else stop();
      },
      (error: unknown) => {
        if (open) onError(error);
      },
    );
  void Promise.all([
    listening('shortcut-status-changed', (payload) => deliver(++newest, returnShortcutOf(payload))),
    listening('shortcut-settings-changed', fetch),
  ]).then(() => {
    if (open) fetch();
  });
  return () => {
    open = false;
    for (const stop of unlisteners.splice(0)) stop();
  };
}

const TOKEN_TEXT: ReadonlyMap<string, string> = new Map(Object.entries({
  CommandOrControl: 'Ctrl',
  Command: 'Cmd',
  Control: 'Ctrl',
  Alt: 'Alt',
  Shift: 'Shift',
  ArrowLeft: '←',
  ArrowRight: '→',
  ArrowUp: '↑',
  ArrowDown: '↓',
  PageUp: 'Page Up',
  PageDown: 'Page Down',
  Escape: 'Esc',
  Slash: '/',
}));

// An accelerator as the user reads it ("CommandOrControl+Enter" is
// "Ctrl + Enter"); this build never runs on macOS.
export function formatReturnAccelerator(accelerator: string): string {
  return accelerator
    .split('+')
    .map((token) => TOKEN_TEXT.get(token) ?? token.replace(/^(Key|Digit)/, ''))
    .join(' + ');
}
