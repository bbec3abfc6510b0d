// What the overlay does with shortcuts: the program's overlay actions (quick
// coach actions, cancel, the shortcut settings), arming the cancel hotkey
// while an answer streams, the notice of a failed action, and the keys the
// page handles itself.
import { useEffect, useRef, type MutableRefObject, type RefObject } from 'react';
import type { CoachView } from '../coach/controller';
import { openSettings } from '../shared/commands';
import { isShellPresent } from '../shared/platform';
import { startListening } from '../shared/start-listening';
import {
  currentShortcutContext,
  eventKeyCode,
  isAccelerateHeld,
  isMacPlatform,
  isModalOpen,
  matchShortcut,
  onShortcutActionError,
  onShortcutOverlayAction,
  setOverlayShortcutCancelEnabled,
  type GlobalShortcutSettings,
  type ShortcutAction,
} from '../shortcuts';

export type QuickAction = 'help' | 'say' | 'ask' | 'recap';
const QUICK_ACTIONS: readonly string[] = ['help', 'say', 'ask', 'recap'];

export const ACTION_FAILED_NOTICE = 'Не удалось выполнить действие. Повторите попытку.';
export const DEFAULT_CANCEL_BINDING = 'Escape';

// Filled by the chat view: a quick action with the typed question, and the
// view's cancel (which acts once per answer).
export interface OverlayShortcutTargets {
  quickAction: MutableRefObject<((action: QuickAction) => void) | null>;
  cancel: MutableRefObject<(() => void) | null>;
}

export interface OverlayShortcutOptions {
  coach: { subscribe: (listener: () => void) => () => void; snapshot: () => CoachView };
  targets: OverlayShortcutTargets;
  table: GlobalShortcutSettings;
  container: RefObject<HTMLElement | null>;
  onWindowShortcut: (action: string, accelerated: boolean) => Promise<void> | void;
  onNotice: (text: string) => void;
  // The coach takes no request now (no meeting in the overlay, or its
  // finish or clear runs): its quick actions do nothing.
  coachDisabled?: () => boolean;
  // Outside the program (browser preview) the page also plays the global
  // hotkeys' part; inside it, they do.
  inShell?: boolean;
}

const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'] as const;
const PAGES = ['PageUp', 'PageDown'] as const;
const DIRECTION: Record<string, string> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };
const OVERLAY_ACTION_OF: Partial<Record<ShortcutAction, string>> = {
  quick_help: 'help',
  quick_say: 'say',
  quick_questions: 'ask',
  quick_recap: 'recap',
  open_shortcuts: 'open-shortcuts',
};

export function isCancelBinding(event: KeyboardEvent, table: GlobalShortcutSettings, mac = isMacPlatform()): boolean {
  return matchShortcut(event, table.cancel_response.accelerator, mac) || matchShortcut(event, DEFAULT_CANCEL_BINDING, mac);
}

const composing = (event: KeyboardEvent) => event.isComposing || event.keyCode === 229;

function isEditable(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && element.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])') !== null;
}

// The window action a key press stands for in the browser preview.
function windowActionOf(event: KeyboardEvent, table: GlobalShortcutSettings, mac: boolean): { action: string; accelerated: boolean } | null {
  const accelerate = table.accelerate_window.accelerator;
  for (const family of ['move', 'resize'] as const) {
    const binding = table[`${family}_window`].accelerator;
    if (matchShortcut(event, binding, mac, { allowedKeys: ARROWS, accelerate, allSettings: table })) {
      return { action: `${family}-${DIRECTION[eventKeyCode(event)]}`, accelerated: isAccelerateHeld(event, accelerate, mac) };
    }
  }
  if (event.repeat) return null;
  if (matchShortcut(event, table.change_monitor.accelerator, mac, { allowedKeys: PAGES, allSettings: table })) {
    return { action: eventKeyCode(event) === 'PageUp' ? 'monitor-previous' : 'monitor-next', accelerated: false };
  }
  if (matchShortcut(event, table.reset_window.accelerator, mac, { allSettings: table })) return { action: 'reset', accelerated: false };
  return null;
}

const noEvents = () => Promise.resolve(() => {});

export function useOverlayShortcuts(options: OverlayShortcutOptions): void {
  const latest = useRef(options);
  latest.current = options;
  const { coach } = options;

  // The program's overlay actions, read against this window's context now.
  useEffect(() => {
    const act = (action: string) => {
      const { targets, coachDisabled } = latest.current;
      const context = currentShortcutContext();
      if (context === 'capture' || context === 'modal') return;
      if (context === 'editing' && action !== 'cancel') return;
      if (QUICK_ACTIONS.includes(action)) {
        if (coachDisabled?.() !== true) targets.quickAction.current?.(action as QuickAction);
      } else if (action === 'cancel') targets.cancel.current?.();
      else if (action === 'open-shortcuts') void openSettings('shortcuts');
    };
    const inProgram = isShellPresent();
    const stopActions = startListening(inProgram ? onShortcutOverlayAction : noEvents, (event) => act(event.action), (error) =>
      console.error('shortcut action listener failed:', error),
    );
    const stopErrors = startListening<void>(
      (handler) => (inProgram ? onShortcutActionError(() => handler()) : noEvents()),
      () => latest.current.onNotice(ACTION_FAILED_NOTICE),
      () => {},
    );

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || composing(event)) return;
      if (currentShortcutContext() === 'capture' || isModalOpen()) return;
      const { table, targets, container, inShell = isShellPresent() } = latest.current;
      const mac = isMacPlatform();
      if (isCancelBinding(event, table, mac) && coach.snapshot().busy) {
        event.preventDefault();
        if (!event.repeat) targets.cancel.current?.();
        return;
      }
      if (event.key === 'Escape' && isEditable(document.activeElement)) {
        event.preventDefault();
        document.activeElement.blur();
        container.current?.focus();
        return;
      }
      if (inShell) return;
      for (const [binding, action] of Object.entries(OVERLAY_ACTION_OF)) {
        if (!event.repeat && matchShortcut(event, table[binding as ShortcutAction].accelerator, mac, { allSettings: table })) {
          event.preventDefault();
          act(action);
          return;
        }
      }
      const windowAction = windowActionOf(event, table, mac);
      if (windowAction !== null) {
        event.preventDefault();
        void latest.current.onWindowShortcut(windowAction.action, windowAction.accelerated);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      stopActions();
      stopErrors();
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [coach]);

  // The cancel hotkey is live only while an answer streams.
  useEffect(() => {
    if (!isShellPresent()) return undefined;
    let armed: boolean | null = null;
    const sync = () => {
      const busy = coach.snapshot().busy;
      if (busy === armed) return;
      armed = busy;
      setOverlayShortcutCancelEnabled(busy).catch((error: unknown) => console.warn('overlay shortcut context failed:', error));
    };
    sync();
    const stop = coach.subscribe(sync);
    return () => {
      stop();
      if (armed === true) {
        setOverlayShortcutCancelEnabled(false).catch((error: unknown) => console.warn('overlay shortcut context failed:', error));
      }
    };
  }, [coach]);
}
