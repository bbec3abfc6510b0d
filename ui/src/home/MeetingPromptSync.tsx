// Keeps the meeting prompt's two flags in the program current (a signed-in
// user; a meeting can be started now) and brings a start requested from the
// tray or the prompt to the meetings list.
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { invoke } from '../shared/bridge';
import { isShellPresent } from '../shared/platform';
import { isSignedIn, useAuth } from './auth';
import { dispatchPlain, MEETING_START_REQUESTED } from './dom-events';
import { useMeetingStartAvailable } from './meeting-availability';
import { useBridgeListener, useLatest } from './use-bridge-listener';

// Calls the command on mount and whenever the value changes (not again for
// the same value, as strict mode's second effect run would).
function useFlagSync(command: string, key: string, value: boolean, failureLabel: string): void {
  const sent = useRef<boolean | undefined>(undefined);
  useEffect(() => {
    if (!isShellPresent() || sent.current === value) return;
    sent.current = value;
    invoke(command, { [key]: value }).catch((error: unknown) => console.warn(failureLabel, error));
  }, [command, key, value, failureLabel]);
}

export function MeetingPromptSync() {
  const { status } = useAuth();
  const signedIn = isSignedIn(status);
  const canStart = useMeetingStartAvailable();
  const available = signedIn && canStart;
  const latestStatus = useLatest(status);
  const navigate = useLatest(useNavigate());

  useFlagSync('set_meeting_prompt_authenticated', 'authenticated', signedIn, '[home] meeting prompt auth sync failed:');
  useFlagSync('set_meeting_prompt_available', 'available', available, '[home] meeting prompt availability sync failed:');

  useBridgeListener(
    'meeting-start-requested',
    () => {
      if (!isSignedIn(latestStatus.current)) return;
      void navigate.current('/', { replace: true });
      dispatchPlain(MEETING_START_REQUESTED);
    },
    '[home] meeting-start-requested listen failed:',
  );

  return null;
}
