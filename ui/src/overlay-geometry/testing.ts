// Test doubles for the overlay's window control: a recording invoke whose
// answers a test can hold back, a window port over a modelled desk, and a
// frame clock stepped by hand.
export { deferred } from '../settings/testing/fake-bridge';
import type { FrameClock } from './resize-gesture';
import { OverlayWindowControl, type Invoke } from './window-control';
import type { PortMonitor, WindowPort } from './window-port';

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export function recordingInvoke(answer: (call: Call) => unknown | Promise<unknown> = () => null) {
  const calls: Call[] = [];
  const invoke: Invoke = async <T,>(command: string, args: Record<string, unknown> = {}) => {
    const call = { command, args };
    calls.push(call);
    return (await answer(call)) as T;
  };
  return { calls, invoke, named: (command: string) => calls.filter((call) => call.command === command) };
}

export function manualFrames(): FrameClock & { step(): void; pending(): number } {
  let next = 1;
  const callbacks = new Map<number, () => void>();
  return {
    request(callback) {
      callbacks.set(next, callback);
      return next++;
    },
    cancel(id) {
      callbacks.delete(id);
    },
    step() {
      const due = [...callbacks.values()];
      callbacks.clear();
      for (const callback of due) callback();
    },
    pending: () => callbacks.size,
  };
}

export function monitor(x: number, y: number, width: number, height: number, scaleFactor: number, taskbar = 40): PortMonitor {
  return {
    name: `${x},${y}`,
    position: { x, y },
    size: { width, height },
    workArea: { position: { x, y }, size: { width, height: height - taskbar } },
    scaleFactor,
  };
}

// The window on a desk of monitors; the window's monitor is the one holding its top-left corner.
export function deskPort(monitors: PortMonitor[], window = { x: 100, y: 100, width: 560, height: 400 }, dpr = 1) {
  const set: Array<Record<string, unknown>> = [];
  const state = { ...window };
  const current = () =>
    monitors.find(
      (m) => state.x >= m.position.x && state.x < m.position.x + m.size.width && state.y >= m.position.y && state.y < m.position.y + m.size.height,
    ) ?? null;
  const port: WindowPort = {
    outerPosition: async () => ({ x: state.x, y: state.y }),
    outerSize: async () => ({ width: state.width, height: state.height }),
    currentMonitor: async () => current(),
    primaryMonitor: async () => monitors[0] ?? null,
    availableMonitors: async () => monitors,
    setSize: async (size) => {
      set.push({ size });
      Object.assign(state, size);
    },
    setLogicalSize: async (size) => {
      set.push({ logical: size });
    },
    setPosition: async (position) => {
      set.push({ position });
      Object.assign(state, position);
    },
    startDragging: async () => {
      set.push({ drag: true });
    },
    devicePixelRatio: () => dpr,
  };
  return { port, set, state };
}

export function nativeControl(invoke: Invoke, port: WindowPort = deskPort([]).port) {
  return new OverlayWindowControl({ invoke, port, native: async () => true, insideShell: () => true });
}

export function fallbackControl(port: WindowPort, invoke: Invoke = async () => null as never) {
  return new OverlayWindowControl({ invoke, port, native: async () => false, insideShell: () => false });
}
