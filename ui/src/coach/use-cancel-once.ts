// The view's cancel acts once per running answer: a second press while the
// same answer is still being cancelled does nothing.
import { useCallback, useEffect, useRef } from 'react';

export function useCancelOnce(busy: boolean, cancel: () => void): () => void {
  const cancelled = useRef(false);
  useEffect(() => {
    if (!busy) cancelled.current = false;
  }, [busy]);
  return useCallback(() => {
    if (!busy || cancelled.current) return;
    cancelled.current = true;
    cancel();
  }, [busy, cancel]);
}
