// Named commands and channels. `invoke` sends one command with one JSON
// argument object and settles with the reply or the error text.
import './install';
import { registerCallback, unregisterCallback } from './callbacks';
import type { BridgeObject } from './install';

export const NO_BRIDGE = 'the program is not available on this page';

function bridge(): BridgeObject | undefined {
  const candidate: unknown = typeof window === 'undefined' ? undefined : window.__BRIVA_BRIDGE__;
  if (typeof candidate !== 'object' || candidate === null) return undefined;
  const invoke = (candidate as { invoke?: unknown }).invoke;
  return typeof invoke === 'function' ? (candidate as BridgeObject) : undefined;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = bridge();
  if (target === undefined) return Promise.reject(NO_BRIDGE);
  return target.invoke(cmd, args) as Promise<T>;
}

export const CHANNEL_PREFIX = '__CHANNEL__:';

type RawChannelMessage<T> = { index: number; message: T } | { index: number; end: true };

// A stream of messages from one command call. Put the channel into the
// call's arguments; the program numbers its messages and ends with the
// count, and the handler sees them in that order whatever order they came in.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #early = new Map<number, T>();
  #end: number | undefined;
  #closed = false;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = registerCallback((raw) => this.#receive(raw as RawChannelMessage<T>));
  }

  get closed(): boolean {
    return this.#closed;
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }

  #receive(raw: RawChannelMessage<T>): void {
    if (this.#closed || !Number.isInteger(raw.index) || raw.index < this.#next) return;
    if ('end' in raw) {
      if (raw.index === this.#next) this.#close();
      else this.#end = raw.index;
      return;
    }
    if (raw.index !== this.#next) {
      this.#early.set(raw.index, raw.message);
      return;
    }
    this.#hand(raw.message);
    while (this.#early.has(this.#next)) {
      const message = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#hand(message);
    }
    if (this.#next === this.#end) this.#close();
  }

  #hand(message: T): void {
    this.#next += 1;
    try {
      this.onmessage(message);
    } catch (error) {
      console.error('[bridge] channel handler failed:', error);
    }
  }

  #close(): void {
    this.#closed = true;
    this.#early.clear();
    unregisterCallback(this.id);
  }
}
