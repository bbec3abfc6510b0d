// Turns the back end's meeting events into navigation and DOM window events
// for the screens.
import { useNavigate } from 'react-router-dom';
import { isSignedIn, useAuth } from './auth';
import {
  dispatchPlain,
  dispatchWithDetail,
  MEETING_FINISH_ACCEPTED,
  MEETING_FINISH_FAILED,
  MEETING_FINISHED,
  MEETING_FINISHING,
  MEETINGS_REFRESH,
} from './dom-events';
import { useBridgeListener, useLatest } from './use-bridge-listener';

const hasPayload = (payload: unknown) => payload !== undefined && payload !== null;

export function meetingPath(meetingId: string): string {
  return `/meetings/${encodeURIComponent(meetingId)}`;
}

function useFinishEvent(event: string, domEvent: string, first?: string): void {
  useBridgeListener(
    event,
    (payload) => {
      if (!hasPayload(payload)) return;
      if (first !== undefined) dispatchPlain(first);
      dispatchWithDetail(domEvent, payload);
      dispatchPlain(MEETINGS_REFRESH);
    },
    `[home] ${event} listen failed:`,
  );
}

export function HomeEventBridge() {
  const status = useLatest(useAuth().status);
  const navigate = useLatest(useNavigate());

  useBridgeListener(
    'open-home',
    () => {
      if (!isSignedIn(status.current)) return;
      void navigate.current('/', { replace: true });
      dispatchPlain(MEETINGS_REFRESH);
    },
    '[home] open-home listen failed:',
  );

  // Both go to the screens whatever the session. The finish command's
  // acceptance is where a finish begins.
  useFinishEvent('meeting-finish-accepted', MEETING_FINISH_ACCEPTED, MEETING_FINISHING);
  useFinishEvent('meeting-finished', MEETING_FINISHED);

  useBridgeListener(
    'meeting-finish-failed',
    (payload) => dispatchWithDetail(MEETING_FINISH_FAILED, payload === undefined ? null : payload),
    '[home] meeting-finish-failed listen failed:',
  );

  useBridgeListener<unknown>(
    'open-meeting',
    (meetingId) => {
      if (!isSignedIn(status.current) || typeof meetingId !== 'string' || meetingId === '') return;
      void navigate.current(meetingPath(meetingId), { replace: true });
    },
    '[home] open-meeting listen failed:',
  );

  return null;
}
