// One sign-in attempt at a time from the sign-in screen: the hints while the
// browser is out, the screen's own 90-second limit, retry and the text of a
// failure. Giving up only abandons the screen's wait: the back end's run
// keeps its listener, and when it succeeds the session still signs in.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LOGIN_ABORTED, LOGIN_TIMEOUT, loginErrorText } from './login-errors';

export const FIRST_HINT_MS = 3_000;
export const SECOND_HINT_MS = 20_000;
export const ATTEMPT_LIMIT_MS = 90_000;

export type HintLevel = 0 | 1 | 2;

export interface SignInAttempt {
  busy: boolean;
  // Catalogue key of the failure text, or null.
  error: string | null;
  hintLevel: HintLevel;
  // Does nothing while an attempt runs.
  start: () => void;
  // Abandons the running attempt's wait and starts a new one.
  retry: () => void;
}

interface Running {
  aborted: boolean;
  abort: () => void;
  timers: Array<ReturnType<typeof setTimeout>>;
}

export function useSignInAttempt(login: () => Promise<unknown>): SignInAttempt {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hintLevel, setHintLevel] = useState<HintLevel>(0);
  const mounted = useRef(false);
  // Set while an attempt runs: the guard against a second one.
  const current = useRef<Running | null>(null);
  const latestLogin = useRef(login);
  latestLogin.current = login;

  const run = useCallback(async () => {
    const attempt: Running = { aborted: false, abort: () => {}, timers: [] };
    current.current = attempt;
    setHintLevel(0);
    setError(null);
    setBusy(true);
    const hint = (level: HintLevel, afterMs: number) =>
      attempt.timers.push(
        setTimeout(() => {
          if (mounted.current && !attempt.aborted) setHintLevel(level);
        }, afterMs),
      );
    hint(1, FIRST_HINT_MS);
    hint(2, SECOND_HINT_MS);
    const limit = new Promise<never>((_, reject) => {
      attempt.timers.push(setTimeout(() => reject(new Error(LOGIN_TIMEOUT)), ATTEMPT_LIMIT_MS));
    });
    const abandoned = new Promise<never>((_, reject) => {
      attempt.abort = () => {
        attempt.aborted = true;
        reject(new Error(LOGIN_ABORTED));
      };
    });
    try {
      await Promise.race([latestLogin.current(), limit, abandoned]);
    } catch (failure) {
      if (!attempt.aborted && mounted.current) setError(loginErrorText(failure));
    } finally {
      for (const timer of attempt.timers) clearTimeout(timer);
      // An abandoned attempt ends after its successor started: the guard,
      // the busy flag and the hints belong to the successor then.
      if (current.current === attempt) {
        current.current = null;
        if (mounted.current) {
          setBusy(false);
          setHintLevel(0);
        }
      }
    }
  }, []);

  const start = useCallback(() => {
    if (current.current !== null) return;
    void run();
  }, [run]);

  const retry = useCallback(() => {
    const running = current.current;
    running?.abort();
    queueMicrotask(() => {
      if (current.current !== running || !mounted.current) return;
      current.current = null;
      void run();
    });
  }, [run]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const running = current.current;
      if (running === null) return;
      running.abort();
      for (const timer of running.timers) clearTimeout(timer);
    };
  }, []);

  return { busy, error, hintLevel, start, retry };
}
