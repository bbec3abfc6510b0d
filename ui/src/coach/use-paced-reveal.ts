// A streaming answer is shown at a pace: longer answers are re-rendered less
// often, so typesetting a long text does not run on every animation frame.
import { useEffect, useRef, useState } from 'react';
import { revealIntervalMs } from './chat-items';

export function usePacedReveal(body: string): string {
  const [shown, setShown] = useState(body);
  const latest = useRef(body);
  const lastUpdate = useRef(Date.now());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  latest.current = body;

  useEffect(() => {
    if (body === shown || timer.current !== null) return;
    if (!body.startsWith(shown)) {
      lastUpdate.current = Date.now();
      setShown(body);
      return;
    }
    const wait = Math.max(0, revealIntervalMs(body.length) - (Date.now() - lastUpdate.current));
    timer.current = setTimeout(() => {
      timer.current = null;
      lastUpdate.current = Date.now();
      setShown(latest.current);
    }, wait);
  }, [body, shown]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );
  return shown;
}
