// What every stealth control shares: the mode it shows, kept current by
// "stealth-changed", and the optimistic switch that takes a refused change
// back only while the control still shows it (a later click or an event
// from another window may have replaced it meanwhile).
import { useCallback, useEffect, useRef, useState } from 'react';
import { onStealthChanged, setStealthMode } from '../shared/stealth';
import { startListening } from '../shared/start-listening';

export interface StealthDisplay {
  enabled: boolean;
  show: (enabled: boolean) => void;
  // What the control shows right now, also between renders.
  shown: () => boolean;
}

export function useStealthDisplay(initial: boolean | (() => boolean)): StealthDisplay {
  const [enabled, setEnabled] = useState(initial);
  const current = useRef(enabled);
  const show = useCallback((next: boolean) => {
    current.current = next;
    setEnabled(next);
  }, []);
  const shown = useCallback(() => current.current, []);
  return { enabled, show, shown };
}

// Follows the mode for as long as the control is mounted.
export function useFollowStealth(show: (enabled: boolean) => void, listenFailureLabel: string): void {
  useEffect(
    () => startListening(onStealthChanged, show, (error) => console.error(listenFailureLabel, error)),
    [show, listenFailureLabel],
  );
}

// Shows `next` at once and asks the program for it. A refusal puts the
// opposite back when `next` is still what the control shows, and rejects.
export async function switchStealthOptimistically(display: Pick<StealthDisplay, 'show' | 'shown'>, next: boolean): Promise<void> {
  display.show(next);
  try {
    await setStealthMode(next);
  } catch (error) {
    if (display.shown() === next) display.show(!next);
    throw error;
  }
}
