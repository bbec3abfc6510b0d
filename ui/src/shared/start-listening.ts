// Listening for as long as an effect runs. Registration completes later: one
// that completes after the stop is released at once, and nothing reaches the
// handler after the stop.
import type { UnlistenFn } from './bridge';

export function startListening<T>(
  subscribe: (handler: (payload: T) => void) => Promise<UnlistenFn>,
  handler: (payload: T) => void,
  onFailure: (error: unknown) => void,
): () => void {
  let open = true;
  let unlisten: UnlistenFn | undefined;
  subscribe((payload) => {
    if (open) handler(payload);
  }).then((stop) => {
    if (open) unlisten = stop;
    else stop();
  }, onFailure);
  return () => {
    open = false;
    unlisten?.();
  };
}
