// Events: named messages with a JSON payload between the program and the
// pages. These are the shell's event commands ("plugin:event|…"); a window
// without the event capability has them refused.
import { registerCallback, unregisterCallback } from './callbacks';
import { invoke } from './core';

export type EventTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string };

// What a listener receives; payload is absent when the sender gave none.
export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

function toTarget(target: string | EventTarget | undefined): EventTarget {
  if (target === undefined) return { kind: 'Any' };
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  return target;
}

function unlistenCommand(event: string, eventId: number): void {
  invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
}

async function register<T>(
  event: string,
  makeHandler: (handlerId: () => number) => EventCallback<T>,
  target: string | EventTarget | undefined,
): Promise<UnlistenFn> {
  let handlerId = 0;
  handlerId = registerCallback(makeHandler(() => handlerId) as (value: unknown) => void);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: toTarget(target), handler: handlerId });
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
  return () => {
    unregisterCallback(handlerId);
    unlistenCommand(event, eventId);
  };
}

export function listen<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  target?: string | EventTarget,
): Promise<UnlistenFn> {
  return register<T>(event, () => handler, target);
}

// The listener is removed before its handler runs.
export function once<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  target?: string | EventTarget,
): Promise<UnlistenFn> {
  return register<T>(
    event,
    (handlerId) => (record) => {
      unregisterCallback(handlerId());
      unlistenCommand(event, record.id);
      handler(record);
    },
    target,
  );
}

// To every window (and the program).
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

export async function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: toTarget(target), event, payload });
}
