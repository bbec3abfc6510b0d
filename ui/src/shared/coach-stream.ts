// The overlay's consumer of a coach answer: the request streams its answer
// over a channel ({kind:"chunk",text}, {kind:"done"}, {kind:"error",code})
// while the call runs.
import { Channel, invoke } from './bridge';

export type CoachMessage = { kind: 'chunk'; text: string } | { kind: 'done' } | { kind: 'error'; code: string };

export const COACH_CANCELLED = 'coach_cancelled';

export class CoachStreamError extends Error {
  readonly code: string;
  constructor(code: string) {
    super(code);
    this.code = code;
  }
}

// Asks the program to drop the request; its failures do not matter.
export function cancelCoachStream(clientRequestId: string): Promise<void> {
  return invoke('cancel_coach_stream', { clientRequestId }).then(
    () => undefined,
    () => undefined,
  );
}

// Yields the answer's texts in order. Fails with the error code the stream
// or the call gave; stops quietly when aborted (and asks the program to
// cancel the request).
export async function* coachStream(
  args: Record<string, unknown> & { clientRequestId: string },
  signal?: AbortSignal,
): AsyncGenerator<string, void, undefined> {
  if (signal?.aborted) return;
  const queue: string[] = [];
  let finished = false;
  let errorCode: string | undefined;
  let wake: () => void = () => {};
  const woken = () =>
    new Promise<void>((resolve) => {
      wake = resolve;
    });
  const nudge = () => wake();

  const channel = new Channel<CoachMessage>((message) => {
    if (message.kind === 'chunk') queue.push(message.text);
    else if (message.kind === 'done') finished = true;
    else if (message.kind === 'error') {
      errorCode = message.code;
      finished = true;
    }
    nudge();
  });

  let aborted = false;
  const onAbort = () => {
    aborted = true;
    void cancelCoachStream(args.clientRequestId);
    nudge();
  };
  signal?.addEventListener('abort', onAbort, { once: true });

  const call = invoke('coach_stream', { ...args, onEvent: channel }).then(
    () => undefined,
    (error: unknown) => {
      if (error !== COACH_CANCELLED && errorCode === undefined) errorCode = typeof error === 'string' ? error : String(error);
      return undefined;
    },
  );
  // The reply comes after every message of the call, so a settled call
  // also ends the wait.
  void call.then(() => {
    finished = true;
    nudge();
  });

  try {
    for (;;) {
      if (aborted) return;
      const text = queue.shift();
      if (text !== undefined) {
        yield text;
        continue;
      }
      if (finished) break;
      await woken();
    }
    await call;
    if (errorCode !== undefined) throw new CoachStreamError(errorCode);
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}
