// Page-side handlers that the program calls back by number: event listeners
// and channels. Numbers are random so that a reloaded page never mistakes a
// delivery meant for its predecessor's handler for one of its own.

type Callback = (value: unknown) => void;

const callbacks = new Map<number, Callback>();

function randomId(): number {
  const word = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(word);
    const id = word[0] ?? 0;
    if (!callbacks.has(id)) return id;
  }
}

export function registerCallback(callback: Callback, once = false): number {
  const id = randomId();
  callbacks.set(
    id,
    once
      ? (value) => {
          callbacks.delete(id);
          callback(value);
        }
      : callback,
  );
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

// Returns false when no handler has that number (already removed, or not ours).
export function runCallback(id: number, value: unknown): boolean {
  const callback = callbacks.get(id);
  if (callback === undefined) return false;
  callback(value);
  return true;
}

export function hasCallback(id: number): boolean {
  return callbacks.has(id);
}
