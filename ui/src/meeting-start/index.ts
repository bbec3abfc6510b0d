// The home window's Start flow.
export { StartMeetingButton } from './StartMeetingButton';
export { HomeStartFlow, type StartFlowState } from './start-flow';
