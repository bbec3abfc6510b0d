// What the user is doing in this window, as far as global shortcuts care:
// recording a shortcut, inside a dialog or open list, typing, or nothing.
import { useEffect } from 'react';
import { isShellPresent } from '../shared/platform';
import { prefersReducedMotion, setShortcutContext } from './bridge';
import type { ShortcutContext } from './table';

export const CAPTURE_SELECTOR = '[data-shortcut-capture]';
export const MODAL_SELECTOR =
  '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"], [data-slot="popover-content"], [data-shortcut-modal]';
const GONE_SELECTOR = '[hidden], [data-state="closed"], [aria-hidden="true"]';
const EDITABLE_SELECTOR = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

// A modal counts while it has a layout box and nothing around it hides it.
export function isModalOpen(root: Document = document): boolean {
  for (const element of root.querySelectorAll(MODAL_SELECTOR)) {
    if (element.getClientRects().length === 0) continue;
    if (element.closest(GONE_SELECTOR) !== null) continue;
    return true;
  }
  return false;
}

function focusedElement(root: Document): Element | null {
  if (!root.hasFocus()) return null;
  return root.activeElement;
}

export function currentShortcutContext(root: Document = document): ShortcutContext {
  const focused = focusedElement(root);
  if (focused?.closest(CAPTURE_SELECTOR)) return 'capture';
  if (isModalOpen(root)) return 'modal';
  if (focused?.closest(EDITABLE_SELECTOR)) return 'editing';
  return 'normal';
}

const WATCHED_ATTRIBUTES = ['data-state', 'data-shortcut-capture', 'data-shortcut-modal', 'role', 'hidden', 'aria-hidden', 'style', 'class'];

// Keeps the program told of this window's context while the page lives.
export function useShortcutContext(): void {
  useEffect(() => {
    if (!isShellPresent()) return;
    let last: string | null = null;
    let live = true;

    const recompute = () => {
      if (!live) return;
      const context = currentShortcutContext();
      const reducedMotion = prefersReducedMotion();
      const key = `${context}:${reducedMotion}`;
      if (key === last) return;
      last = key;
      setShortcutContext(context, reducedMotion).catch((error: unknown) => {
        if (last === key) last = null;
        console.warn('shortcut context failed:', error);
      });
    };
    const afterFocusSettles = () => queueMicrotask(recompute);
    const onBlur = () => {
      last = null;
      recompute();
    };

    const observer = new MutationObserver(recompute);
    observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: WATCHED_ATTRIBUTES });
    document.addEventListener('focusin', recompute);
    document.addEventListener('focusout', afterFocusSettles);
    window.addEventListener('focus', recompute);
    window.addEventListener('blur', onBlur);
    const motion = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
    motion?.addEventListener?.('change', recompute);
    recompute();

    return () => {
      live = false;
      observer.disconnect();
      document.removeEventListener('focusin', recompute);
      document.removeEventListener('focusout', afterFocusSettles);
      window.removeEventListener('focus', recompute);
      window.removeEventListener('blur', onBlur);
      motion?.removeEventListener?.('change', recompute);
      setShortcutContext('normal', prefersReducedMotion()).catch((error: unknown) => console.warn('shortcut cleanup failed:', error));
    };
  }, []);
}
