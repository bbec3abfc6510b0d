// The page's end of the bridge socket (see the shell's web_host.hpp): calls
// go out as {"kind":"invoke","id","cmd","payload"}; replies, event
// deliveries and channel messages come back on the same socket.
import { runCallback } from './callbacks';

// What the connection needs of a WebSocket; tests pass a fake.
export interface BridgeSocket {
  readonly readyState: number;
  send(data: string): void;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
}

const OPEN = 1;

type Pending = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

export const DISCONNECTED = 'the connection to the program was closed';

export class BridgeConnection {
  #socket: BridgeSocket;
  #nextId = 1;
  #pending = new Map<number, Pending>();
  #outbox: string[] = [];
  #closed = false;

  constructor(socket: BridgeSocket) {
    this.#socket = socket;
    socket.onopen = () => this.#flush();
    socket.onmessage = (event) => this.#receive(event.data);
    socket.onclose = () => this.#close();
  }

  invoke(cmd: string, payload: unknown): Promise<unknown> {
    if (this.#closed) return Promise.reject(DISCONNECTED);
    const id = this.#nextId++;
    // Channels inside the payload turn into their references here (toJSON).
    const frame = JSON.stringify({ kind: 'invoke', id, cmd, payload });
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      if (this.#socket.readyState === OPEN && this.#outbox.length === 0) this.#socket.send(frame);
      else this.#outbox.push(frame);
    });
  }

  #flush(): void {
    const frames = this.#outbox;
    this.#outbox = [];
    for (const frame of frames) this.#socket.send(frame);
  }

  #receive(data: unknown): void {
    if (typeof data !== 'string') return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof frame !== 'object' || frame === null) return;
    const message = frame as Record<string, unknown>;
    switch (message.kind) {
      case 'reply':
        this.#reply(message);
        break;
      case 'event':
        if (typeof message.handler === 'number') {
          const record: Record<string, unknown> = { event: message.event, id: message.id };
          if ('payload' in message) record.payload = message.payload;
          guarded(() => runCallback(message.handler as number, record));
        }
        break;
      case 'channel':
        if (typeof message.channel === 'number' && typeof message.index === 'number') {
          const raw = message.end === true ? { index: message.index, end: true } : { index: message.index, message: message.message };
          guarded(() => runCallback(message.channel as number, raw));
        }
        break;
      default:
        break;
    }
  }

  #reply(message: Record<string, unknown>): void {
    if (typeof message.id !== 'number') return;
    const pending = this.#pending.get(message.id);
    if (pending === undefined) return;
    this.#pending.delete(message.id);
    if (message.ok === true) pending.resolve(message.value ?? null);
    else pending.reject(typeof message.error === 'string' ? message.error : 'unknown error');
  }

  #close(): void {
    this.#closed = true;
    this.#outbox = [];
    const pending = [...this.#pending.values()];
    this.#pending.clear();
    for (const call of pending) call.reject(DISCONNECTED);
  }
}

function guarded(deliver: () => void): void {
  try {
    deliver();
  } catch (error) {
    console.error('[bridge] handler failed:', error);
  }
}
