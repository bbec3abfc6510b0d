// What every stealth control shares: the mode it shows, kept current by
// "stealth-changed", and the optimistic switch that takes a refused change
// back only while nothing has replaced it: a later click or an event from
// another window (even one with the same value, which the program did accept)
// is newer than the refusal.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onStealthChanged, setStealthMode } from '../shared/stealth';
import { startListening } from '../shared/start-listening';

export interface StealthDisplay {
  enabled: boolean;
  show: (enabled: boolean) => void;
  // What the control shows right now, also between renders.
  shown: () => boolean;
  // Counts the values shown so far.
  shows: () => number;
}

export function useStealthDisplay(initial: boolean | (() => boolean)): StealthDisplay {
  const [enabled, setEnabled] = useState(initial);
  const current = useRef({ enabled, shows: 0 });
  const show = useCallback((next: boolean) => {
    current.current = { enabled: next, shows: current.current.shows + 1 };
    setEnabled(next);
  }, []);
  const shown = useCallback(() => current.current.enabled, []);
  const shows = useCallback(() => current.current.shows, []);
  return { enabled, show, shown, shows };
}

// Follows the mode for as long as the control is mounted.
export function useFollowStealth(show: (enabled: boolean) => void, listenFailureLabel: string): void {
  useEffect(
    () => startListening(onStealthChanged, show, (error) => console.error(listenFailureLabel, error)),
    [show, listenFailureLabel],
  );
}

// Shows `next` at once and asks the program for it. A refusal shows the
// opposite again (and runs `onRollback`) when nothing was shown since, and
// rejects either way.
export async function switchStealthOptimistically(
  display: Pick<StealthDisplay, 'show' | 'shows'>,
  next: boolean,
  onRollback: () => void = () => {},
): Promise<void> {
  display.show(next);
  const ours = display.shows();
  try {
    await setStealthMode(next);
  } catch (error) {
    if (display.shows() === ours) {
      display.show(!next);
      onRollback();
    }
    throw error;
  }
}
