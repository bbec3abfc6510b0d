import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hasCallback, runCallback } from './callbacks';
import { emit, emitTo, listen, once } from './event';

let calls: Array<{ cmd: string; payload: Record<string, unknown> }>;
let nextListenerId: number;

beforeEach(() => {
  calls = [];
  nextListenerId = 40;
  window.__BRIVA_BRIDGE__ = {
    invoke: vi.fn((cmd: string, payload: Record<string, unknown>) => {
      calls.push({ cmd, payload: JSON.parse(JSON.stringify(payload)) });
      if (cmd === 'plugin:event|listen') return Promise.resolve((nextListenerId += 1));
      return Promise.resolve(null);
    }),
  };
});

afterEach(() => {
  delete window.__BRIVA_BRIDGE__;
});

describe('event primitives', () => {
  it('listen registers a handler for any window by default and unlisten removes it', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('capture-status', (event) => seen.push(event));
    expect(calls[0]?.cmd).toBe('plugin:event|listen');
    const { event, target, handler } = calls[0]?.payload ?? {};
    expect([event, target]).toEqual(['capture-status', { kind: 'Any' }]);
    runCallback(handler as number, { event: 'capture-status', id: 41, payload: 1 });
    expect(seen).toEqual([{ event: 'capture-status', id: 41, payload: 1 }]);

    unlisten();
    expect(hasCallback(handler as number)).toBe(false);
    expect(calls[1]).toEqual({ cmd: 'plugin:event|unlisten', payload: { event: 'capture-status', eventId: 41 } });
  });

  it.each([
    ['a window label', 'home', { kind: 'AnyLabel', label: 'home' }],
    ['a target record', { kind: 'AnyLabel', label: 'main' } as const, { kind: 'AnyLabel', label: 'main' }],
  ])('listen takes %s as its target', async (_name, given, sent) => {
    await listen('x', () => {}, given);
    expect(calls[0]?.payload.target).toEqual(sent);
  });

  it('a refused listen rejects with the text and leaves no handler behind', async () => {
    let handler = -1;
    window.__BRIVA_BRIDGE__ = {
      invoke: (_cmd: string, payload: { handler: number }) => {
        handler = payload.handler;
        return Promise.reject('Command plugin:event|listen not allowed by ACL');
      },
    };
    await expect(listen('quick-settings-changed', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(handler).toBeGreaterThanOrEqual(0);
    expect(hasCallback(handler)).toBe(false);
  });

  it('once removes its listener before the handler runs', async () => {
    let sentBeforeHandler: string[] = [];
    await once('open-home', () => {
      sentBeforeHandler = calls.map((c) => c.cmd);
    });
    const handler = calls[0]?.payload.handler as number;
    runCallback(handler, { event: 'open-home', id: 41, payload: null });
    expect(sentBeforeHandler).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
    expect(calls[1]?.payload).toEqual({ event: 'open-home', eventId: 41 });
    expect(hasCallback(handler)).toBe(false);
  });

  it('emit and emitTo send their records; an absent payload stays absent', async () => {
    await emit('profiles:changed');
    await emit('open-home', null);
    await emitTo('home', 'open-settings', 'general');
    expect(calls).toEqual([
      { cmd: 'plugin:event|emit', payload: { event: 'profiles:changed' } },
      { cmd: 'plugin:event|emit', payload: { event: 'open-home', payload: null } },
      {
        cmd: 'plugin:event|emit_to',
        payload: { target: { kind: 'AnyLabel', label: 'home' }, event: 'open-settings', payload: 'general' },
      },
    ]);
  });
});
