// A popup menu closes on a press outside its root and on Escape.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

export function useDismiss(open: boolean, root: RefObject<HTMLElement | null>, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (root.current !== null && !root.current.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close();
      }
    };
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, root, close]);
}

// A popup's open state with its root, closed by a press outside or Escape.
export function usePopup<T extends HTMLElement = HTMLDivElement>(): {
  open: boolean;
  setOpen: (next: boolean | ((shown: boolean) => boolean)) => void;
  root: RefObject<T | null>;
} {
  const [open, setOpen] = useState(false);
  const root = useRef<T>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close);
  return { open, setOpen, root };
}
