// The overlay's part in a tray exit.
export {
  COMPLETE_RETRY_WAITS_MS,
  createTrayExitFlow,
  overlayTrayExit,
  setMeetingFinishSeam,
  startOverlayTrayExit,
  type MeetingFinishSeam,
  type TrayExitFlow,
} from './tray-exit';
