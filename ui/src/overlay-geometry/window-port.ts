// The shell's window interface for the overlay `main`, used where the native
// geometry commands are not offered: outer size and position, the monitors,
// set size and position, and the shell's own window drag.
import { invoke } from '../shared/bridge';

export interface PortMonitor {
  name?: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea?: { position: { x: number; y: number }; size: { width: number; height: number } };
  scaleFactor: number;
}

export interface WindowPort {
  outerPosition(): Promise<{ x: number; y: number }>;
  outerSize(): Promise<{ width: number; height: number }>;
  currentMonitor(): Promise<PortMonitor | null>;
  primaryMonitor(): Promise<PortMonitor | null>;
  availableMonitors(): Promise<PortMonitor[]>;
  setSize(size: { width: number; height: number }): Promise<void>;
  setLogicalSize(size: { width: number; height: number }): Promise<void>;
  setPosition(position: { x: number; y: number }): Promise<void>;
  startDragging(): Promise<void>;
  devicePixelRatio(): number;
}

const LABEL = 'main';

const call = <T>(command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${command}`, { label: LABEL, ...args });

export const shellWindowPort: WindowPort = {
  outerPosition: () => call('outer_position'),
  outerSize: () => call('outer_size'),
  currentMonitor: () => call('current_monitor'),
  primaryMonitor: () => call('primary_monitor'),
  availableMonitors: async () => (await call<PortMonitor[] | null>('available_monitors')) ?? [],
  setSize: async (size) => {
    await call('set_size', { value: { Physical: size } });
  },
  setLogicalSize: async (size) => {
    await call('set_size', { value: { Logical: size } });
  },
  setPosition: async (position) => {
    await call('set_position', { value: { Physical: position } });
  },
  startDragging: async () => {
    await call('start_dragging');
  },
  devicePixelRatio: () => (typeof window !== 'undefined' && window.devicePixelRatio) || 1,
};
