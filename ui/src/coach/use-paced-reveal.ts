// A streaming answer is shown at a pace: longer answers are re-rendered less
// often, so typesetting a long text does not run on every animation frame;
// and an answer that takes long to render waits a few times its last render
// before the next one, so the page keeps most of its time for the user.
import { useEffect, useRef, useState } from 'react';
import { revealIntervalMs } from './chat-items';

export const RENDER_COST_FACTOR = 3;

export function usePacedReveal(body: string, lastRenderMs: () => number = () => 0): string {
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
    const interval = Math.max(revealIntervalMs(body.length), RENDER_COST_FACTOR * lastRenderMs());
    const wait = Math.max(0, interval - (Date.now() - lastUpdate.current));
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
