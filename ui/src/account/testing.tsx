// For the account views' tests: a stand-in for the program behind the page
// bridge (scripted replies per command, every call recorded, unknown
// commands refused as the program refuses them), a signed-in home page
// around a view, and helpers that let replies and fake timers run.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { vi } from 'vitest';
import { AuthProvider } from '../home/auth';
import { LocalizationProvider } from '../shared/LocalizationProvider';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeProgram {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  on(cmd: string, handler: Handler): void;
  argsOf(cmd: string): Array<Record<string, unknown>>;
}

export function installFakeProgram(): FakeProgram {
  const handlers = new Map<string, Handler>();
  const program: FakeProgram = {
    calls: [],
    on: (cmd, handler) => handlers.set(cmd, handler),
    argsOf: (cmd) => program.calls.filter((call) => call.cmd === cmd).map((call) => call.args),
  };
  let nextListener = 1;
  window.__BRIVA_BRIDGE__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      const copy = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      program.calls.push({ cmd, args: copy });
      if (cmd === 'plugin:event|listen') return nextListener++;
      if (cmd === 'plugin:event|unlisten' || cmd === 'plugin:event|emit') return null;
      const handler = handlers.get(cmd);
      if (handler === undefined) throw `Command ${cmd} not found`;
      return handler(copy);
    },
  };
  return program;
}

export function removeFakeProgram(): void {
  delete window.__BRIVA_BRIDGE__;
}

export function useFakeTimers(): void {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
}

// Node's own turn of the event loop, which the fake clock leaves alone.
const nextTurn = () =>
  new Promise<void>((resolve) => (globalThis as unknown as { setImmediate: (run: () => void) => void }).setImmediate(resolve));

// Lets replies and renders run without moving the fake clock.
export async function flush(rounds = 4): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
      await nextTurn();
    });
  }
}

export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await flush();
}

// Bounded by real time, not by turns: a loaded machine needs more turns for
// the same on-demand loads. The process clock is not one the fake timers replace.
const realClock = (globalThis as unknown as { process: { hrtime: { bigint(): bigint } } }).process.hrtime;

export async function until<T>(probe: () => T | null | undefined | false, what: string, limitMs = 5000): Promise<T> {
  const started = realClock.bigint();
  for (;;) {
    const value = probe();
    if (value !== null && value !== undefined && value !== false) return value;
    if (Number(realClock.bigint() - started) / 1e6 > limitMs) break;
    await flush(1);
  }
  throw new Error(`never saw ${what}`);
}

export interface Mounted {
  container: HTMLElement;
  unmount: () => Promise<void>;
}

// The view inside the home page's providers, in Russian, signed in as
// `user` (the program answers `auth_session` with it).
export async function mountSignedIn(program: FakeProgram, view: ReactNode, user: Record<string, unknown> = { sub: 'user-1' }): Promise<Mounted> {
  program.on('auth_session', () => user);
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement('div');
  document.body.append(container);
  let root: Root | undefined;
  await act(async () => {
    root = createRoot(container);
    root.render(
      <LocalizationProvider forcedLocale="ru">
        <AuthProvider>{view}</AuthProvider>
      </LocalizationProvider>,
    );
  });
  await flush();
  return {
    container,
    unmount: async () => {
      await act(async () => root?.unmount());
      container.remove();
    },
  };
}

// Elements anywhere in the page (dialogs live in a portal on the body).
export function button(name: string): HTMLButtonElement | undefined {
  return [...document.querySelectorAll<HTMLButtonElement>('button')].find(
    (element) => element.textContent?.trim() === name || element.getAttribute('aria-label') === name,
  );
}

export function dialog(title: string): HTMLElement | undefined {
  return [...document.querySelectorAll<HTMLElement>('[role="dialog"],[role="alertdialog"]')].find(
    (element) => element.querySelector('h2')?.textContent === title,
  );
}

export function hasText(text: string, within: ParentNode = document.body): boolean {
  return (within.textContent ?? '').includes(text);
}

export async function click(element: HTMLElement | undefined, what = 'the element'): Promise<void> {
  if (element === undefined) throw new Error(`no ${what} to click`);
  await act(async () => element.click());
  await flush();
}

// Types into a controlled input the way React hears it.
export async function type(input: HTMLInputElement | HTMLSelectElement, value: string, caret?: number): Promise<void> {
  const prototype = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(prototype, 'value')?.set;
  await act(async () => {
    setter?.call(input, value);
    if (input instanceof HTMLInputElement && caret !== undefined) input.setSelectionRange(caret, caret);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
  await flush();
}
