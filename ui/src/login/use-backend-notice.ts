// The sign-in screen's check of the backend: asked when the screen shows and
// again when the user signs in while it was out of reach. Only the newest
// answer counts; a call that got no answer leaves the notice as it was.
import { useCallback, useEffect, useRef, useState } from 'react';
import { backendStatus } from '../shared/backend-status';

export interface BackendNotice {
  // The backend's address while it is known to be out of reach, else null.
  unreachableUrl: string | null;
  // Asks again, only while the backend was out of reach.
  recheck: () => void;
}

export function useBackendNotice(): BackendNotice {
  const [unreachableUrl, setUnreachableUrl] = useState<string | null>(null);
  const shown = useRef<string | null>(null);
  const latest = useRef(0);
  const mounted = useRef(false);

  const check = useCallback(() => {
    latest.current += 1;
    const mine = latest.current;
    void backendStatus().then((status) => {
      if (!mounted.current || mine !== latest.current || status === null) return;
      shown.current = status.reachable ? null : status.url;
      setUnreachableUrl(shown.current);
    });
  }, []);

  useEffect(() => {
    mounted.current = true;
    check();
    return () => {
      mounted.current = false;
    };
  }, [check]);

  const recheck = useCallback(() => {
    if (shown.current !== null) check();
  }, [check]);

  return { unreachableUrl, recheck };
}
