// A stand-in for the program behind the page bridge, for the settings and
// wizard tests: scripted command replies, recorded calls, and events that
// reach the page's listeners. What a page emits comes back to its own
// listeners, as the program sends it to every window.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { runCallback } from '../../shared/bridge/callbacks';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  on(cmd: string, handler: Handler): void;
  argsOf(cmd: string): Array<Record<string, unknown>>;
  fire(event: string, payload: unknown): void;
  listening(event: string): boolean;
  // Whether what the page emits comes back to it (on by default).
  echo: boolean;
}

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextEventId = 1;
  const bridge: FakeBridge = {
    calls: [],
    on(cmd, handler) {
      handlers.set(cmd, handler);
    },
    argsOf(cmd) {
      return bridge.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
    },
    fire(event, payload) {
      for (const [id, listener] of [...listeners]) {
        if (listener.event === event) runCallback(listener.handler, { event, id, payload });
      }
    },
    listening(event) {
      return [...listeners.values()].some((listener) => listener.event === event);
    },
    echo: true,
  };
  window.__BRIVA_BRIDGE__ = {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      const copy = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      bridge.calls.push({ cmd, args: copy });
      if (cmd === 'plugin:event|listen') {
        const id = nextEventId++;
        listeners.set(id, { event: copy.event as string, handler: copy.handler as number });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(copy.eventId as number);
        return null;
      }
      if (cmd === 'plugin:event|emit') {
        if (bridge.echo) queueMicrotask(() => bridge.fire(copy.event as string, copy.payload));
        return null;
      }
      const handler = handlers.get(cmd);
      if (handler === undefined) throw `Command ${cmd} not found`;
      return handler(copy);
    },
  };
  return bridge;
}

export function removeFakeBridge(): void {
  delete window.__BRIVA_BRIDGE__;
}

// A promise settled from outside, for replies that arrive later.
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (error: unknown) => void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export interface Rendered {
  container: HTMLElement;
  unmount: () => void;
}

export function render(tree: ReactNode): Rendered {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement('div');
  document.body.append(container);
  let root: Root | undefined;
  act(() => {
    root = createRoot(container);
    root.render(tree);
  });
  return {
    container,
    unmount: () => {
      act(() => root?.unmount());
      container.remove();
    },
  };
}

// Lets pending promises, catalogue loads and renders run.
export async function settle(rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

export async function waitFor<T>(probe: () => T | null | undefined | false, what: string, timeoutMs = 3_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value !== null && value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await settle(1);
  }
}

export async function click(element: Element | null | undefined): Promise<void> {
  if (!(element instanceof HTMLElement)) throw new Error('nothing to click');
  await act(async () => {
    element.click();
  });
}

export async function choose(select: Element | null | undefined, value: string): Promise<void> {
  if (!(select instanceof HTMLSelectElement)) throw new Error('no select to choose from');
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')?.set;
    setter?.call(select, value);
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

export async function pressKey(key: string, target: EventTarget = document.activeElement ?? document.body): Promise<void> {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });
}

export function byText(root: ParentNode, selector: string, text: string): HTMLElement | undefined {
  return [...root.querySelectorAll<HTMLElement>(selector)].find((element) => element.textContent?.trim() === text);
}
