// The DOM window events the shell dispatches for the screens.
export const MEETINGS_REFRESH = 'brivaneth:meetings-refresh';
export const MEETING_FINISH_ACCEPTED = 'brivaneth:meeting-finish-accepted';
export const MEETING_FINISHED = 'brivaneth:meeting-finished';
export const MEETING_FINISH_FAILED = 'brivaneth:meeting-finish-failed';
export const MEETING_FINISHING = 'brivaneth:meeting-finishing';
export const MEETING_START_REQUESTED = 'brivaneth:meeting-start-requested';

export function dispatchPlain(name: string): void {
  window.dispatchEvent(new Event(name));
}

export function dispatchWithDetail(name: string, detail: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}
