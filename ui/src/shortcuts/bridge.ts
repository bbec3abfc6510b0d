// The program's shortcut commands and events as the pages call them.
import { invoke, listen, type UnlistenFn } from '../shared/bridge';
import { isShellPresent } from '../shared/platform';
import { withFilledDefaults, type GlobalShortcutSettings, type GlobalShortcutsState, type ShortcutContext } from './table';

export async function getGlobalShortcuts(): Promise<GlobalShortcutsState> {
  return withFilledDefaults(await invoke<GlobalShortcutsState>('get_global_shortcuts'));
}

export async function setGlobalShortcuts(settings: GlobalShortcutSettings, expectedRevision: number): Promise<GlobalShortcutsState> {
  return withFilledDefaults(await invoke<GlobalShortcutsState>('set_global_shortcuts', { settings, expectedRevision }));
}

export async function setOverlayShortcutCancelEnabled(enabled: boolean): Promise<void> {
  await invoke('set_overlay_shortcut_cancel_enabled', { enabled });
}

export function prefersReducedMotion(): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

// Every report of a page waits for the one before it to settle, so the
// program hears them in the order they were made.
let contextChain: Promise<unknown> = Promise.resolve();

export function setShortcutContext(context: ShortcutContext, reducedMotion: boolean = prefersReducedMotion()): Promise<void> {
  if (!isShellPresent()) return Promise.resolve();
  const call = contextChain.then(
    () => invoke('set_shortcut_context', { context, reducedMotion }),
    () => invoke('set_shortcut_context', { context, reducedMotion }),
  );
  contextChain = call.catch(() => undefined);
  return call.then(() => undefined);
}

export interface OverlayActionEvent {
  action: string;
  accelerated: boolean;
}

export function onShortcutOverlayAction(handler: (event: OverlayActionEvent) => void): Promise<UnlistenFn> {
  return listen<Partial<OverlayActionEvent> | null>('shortcut-overlay-action', (record) => {
    const action = record.payload?.action;
    if (typeof action === 'string') handler({ action, accelerated: record.payload?.accelerated === true });
  });
}

export function onShortcutActionError(handler: () => void): Promise<UnlistenFn> {
  return listen('shortcut-action-error', () => handler()).catch((error: unknown) => {
    console.error('shortcut error listener failed:', error);
    return () => {};
  });
}

// Keeps a window's copy of the shortcut state current. Each event and fetch
// is a request; only the newest request's answer is delivered, and never a
// state older than one already delivered.
export function subscribeShortcutState(
  onState: (state: GlobalShortcutsState) => void,
  onError: (error: unknown) => void,
): () => void {
  let stopped = false;
  let newest = 0;
  let highestRevision = -Infinity;
  const unlisteners: UnlistenFn[] = [];

  const deliver = (state: GlobalShortcutsState, request: number) => {
    if (stopped || request !== newest || state.revision < highestRevision) return;
    highestRevision = state.revision;
    onState(state);
  };
  const fetchState = () => {
    const request = ++newest;
    getGlobalShortcuts().then(
      (state) => deliver(state, request),
      (error: unknown) => {
        if (!stopped && request === newest) onError(error);
      },
    );
  };
  const keep = (unlisten: UnlistenFn) => {
    if (stopped) unlisten();
    else unlisteners.push(unlisten);
  };

  const listeners = [
    listen<GlobalShortcutsState>('shortcut-status-changed', (record) => deliver(withFilledDefaults(record.payload), ++newest)),
    listen('shortcut-settings-changed', () => fetchState()),
  ];
  void Promise.allSettled(listeners.map((setup) => setup.then(keep))).then((results) => {
    if (stopped) return;
    for (const result of results) if (result.status === 'rejected') onError(result.reason);
    fetchState();
  });

  return () => {
    stopped = true;
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}
