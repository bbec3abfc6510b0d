// Listening to one back-end event for as long as a component is mounted.
// Registration is asynchronous: one that completes after the component has
// gone is released at once, and the handler acts only while the component is
// mounted, so strict mode's double mount leaves exactly one live listener.
import { useEffect, useRef, type DependencyList } from 'react';
import { listen } from '../shared/bridge';
import { isShellPresent } from '../shared/platform';

export interface BridgeListenerOptions {
  // Runs once the listener is registered, while the component is mounted.
  onRegistered?: () => void;
  // Renews the registration when these change.
  deps?: DependencyList;
}

// The latest value of something, for handlers registered long ago.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function useBridgeListener<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  failureLabel: string,
  options: BridgeListenerOptions = {},
): void {
  const latestHandler = useLatest(handler);
  const latestOnRegistered = useLatest(options.onRegistered);
  useEffect(() => {
    // Outside the program there is nothing to listen to.
    if (!isShellPresent()) return undefined;
    let mounted = true;
    let unlisten: (() => void) | undefined;
    listen<T>(event, (record) => {
      if (mounted) latestHandler.current(record.payload);
    }).then(
      (stop) => {
        if (!mounted) {
          stop();
          return;
        }
        unlisten = stop;
        latestOnRegistered.current?.();
      },
      (error: unknown) => console.error(failureLabel, error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [event, failureLabel, ...(options.deps ?? [])]);
}
