// Mounting a tree in strict mode for a test and waiting for what follows.
import { act, StrictMode, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

export async function mountStrict(tree: ReactNode): Promise<{ root: Root; unmount: () => Promise<void> }> {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(<StrictMode>{tree}</StrictMode>));
  return {
    root,
    unmount: async () => {
      await act(async () => root.unmount());
      container.remove();
    },
  };
}

// Lets replies, listener registrations and lazy screens settle.
export async function settle(rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

export async function waitFor<T>(check: () => T | null | undefined | false, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await settle(1);
  }
}

// Runs something that changes React state (an event from the program, a click).
export async function acting(work: () => void): Promise<void> {
  await act(async () => work());
  await settle();
}
