// A stand-in for the program behind the page bridge: records every command,
// answers from a table, keeps event listeners and delivers events to them.
import { runCallback } from '../../shared/bridge/callbacks';

type Reply = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  replies: Map<string, Reply>;
  argsOf(cmd: string): Array<Record<string, unknown>>;
  live(event: string): number;
  emit(event: string, payload?: unknown): void;
  uninstall(): void;
}

export function installFakeBridge(replies: Record<string, Reply> = {}): FakeBridge {
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextEventId = 1;
  const fake: FakeBridge = {
    calls: [],
    replies: new Map(Object.entries(replies)),
    argsOf: (cmd) => fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    live: (event) => [...listeners.values()].filter((listener) => listener.event === event).length,
    emit(event, payload) {
      for (const [id, listener] of [...listeners]) {
        if (listener.event === event) runCallback(listener.handler, payload === undefined ? { event, id } : { event, id, payload });
      }
    },
    uninstall() {
      delete window.__BRIVA_BRIDGE__;
    },
  };
  window.__BRIVA_BRIDGE__ = {
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      fake.calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') {
        const id = nextEventId++;
        listeners.set(id, { event: args.event as string, handler: args.handler as number });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(args.eventId as number);
        return Promise.resolve(null);
      }
      const reply = fake.replies.get(cmd);
      if (reply === undefined) return Promise.resolve(null);
      try {
        return Promise.resolve(reply(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  return fake;
}
