// How the overlay page moves and sizes its own window. Inside the shell,
// where it offers the native geometry commands, the overlay-motion worker
// does the clamping, coalescing and animation; elsewhere the page uses the
// shell's window interface with the same arithmetic.
//
// Every gesture, drag and window command takes the next value of one
// counter, so a late finish of an older gesture never cancels a newer one.
import { invoke as bridgeInvoke } from '../shared/bridge';
import { usesNativeGeometry } from '../shared/commands';
import { isShellPresent } from '../shared/platform';
import {
  DEFAULT_HEIGHT,
  DEFAULT_WIDTH,
  MIN_HEIGHT,
  centerInArea,
  computeExtents,
  computeResizeRect,
  moveRect,
  scaleOf,
  INITIAL_EXTENTS,
  type Area,
  type Extents,
  type OverlayGeometry,
  type Rect,
} from './geometry';
import { shellWindowPort, type PortMonitor, type WindowPort } from './window-port';

export interface Gesture extends OverlayGeometry {
  gestureId: number;
}

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface WindowControlDeps {
  invoke: Invoke;
  port: WindowPort;
  // The native geometry commands are used (inside the shell, where offered).
  native: () => Promise<boolean>;
  insideShell: () => boolean;
}

const TOP_MARGIN = 12;
const KEY_STEP = 8;
const FAST_KEY_STEP = 24;

function workAreaOf(monitor: PortMonitor): Area {
  const area = monitor.workArea ?? { position: monitor.position, size: monitor.size };
  return {
    minX: area.position.x,
    minY: area.position.y,
    maxX: area.position.x + area.size.width,
    maxY: area.position.y + area.size.height,
  };
}

function sameMonitor(a: PortMonitor, b: PortMonitor): boolean {
  return a.position.x === b.position.x && a.position.y === b.position.y && a.size.width === b.size.width && a.size.height === b.size.height;
}

function toGeometry(reply: unknown): OverlayGeometry {
  const value = (reply ?? {}) as Record<string, unknown>;
  const number = (key: string) => (typeof value[key] === 'number' ? (value[key] as number) : NaN);
  const generation = typeof value.generation === 'number' ? value.generation : undefined;
  return {
    minX: number('minX'),
    minY: number('minY'),
    maxX: number('maxX'),
    maxY: number('maxY'),
    x: number('x'),
    y: number('y'),
    width: number('width'),
    height: number('height'),
    dpr: number('dpr'),
    ...(generation === undefined ? {} : { generation }),
  };
}

export class OverlayWindowControl {
  private counter = 0;
  private extents: Extents = INITIAL_EXTENTS;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: WindowControlDeps) {}

  // ---- the extents the handles announce
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getExtents = (): Extents => this.extents;
  setExtents(extents: Extents): void {
    this.extents = extents;
    for (const listener of this.listeners) listener();
  }
  async refreshExtents(): Promise<void> {
    try {
      this.setExtents(computeExtents(await this.readWindowGeometry()));
    } catch {
      // The handles keep their last values.
    }
  }

  usesNative(): Promise<boolean> {
    return this.deps.native();
  }

  // ---- native gestures
  async beginPointerGesture(): Promise<Gesture> {
    const gestureId = ++this.counter;
    const reply = await this.deps.invoke('begin_overlay_pointer_gesture');
    return { ...toGeometry(reply), gestureId };
  }

  async startOverlayDrag(): Promise<void> {
    ++this.counter;
    await this.deps.invoke('start_overlay_drag');
  }

  async finishPointerGesture(gesture: Gesture): Promise<void> {
    if (gesture.gestureId !== this.counter || gesture.generation === undefined) return;
    ++this.counter;
    await this.deps.invoke('cancel_overlay_motion', { generation: gesture.generation });
  }

  async runWindowCommand(action: string, accelerated: boolean): Promise<void> {
    ++this.counter;
    await this.deps.invoke('overlay_window_command', { action, accelerated });
  }

  sendGeometry(rect: Rect, gesture: Gesture): Promise<unknown> {
    return this.deps.invoke('set_overlay_geometry', { ...rect, generation: gesture.generation });
  }

  // Sends only the newest rectangle, one call at a time.
  createGeometrySender(gesture: Gesture): (rect: Rect) => Promise<void> {
    let latest: Rect | null = null;
    let loop: Promise<void> | null = null;
    const send = async () => {
      try {
        while (latest) {
          const rect: Rect = latest;
          latest = null;
          try {
            await this.sendGeometry(rect, gesture);
          } catch (error) {
            if (!latest) throw error;
          }
        }
      } finally {
        loop = null;
      }
    };
    return (rect) => {
      latest = rect;
      loop ??= send();
      return loop;
    };
  }

  // ---- the fallback's reading of the window
  async readWindowGeometry(): Promise<OverlayGeometry> {
    const { port } = this.deps;
    const [position, size] = await Promise.all([port.outerPosition(), port.outerSize()]);
    const monitor = (await port.currentMonitor()) ?? (await port.primaryMonitor());
    const area = monitor ? workAreaOf(monitor) : { minX: -Infinity, minY: -Infinity, maxX: Infinity, maxY: Infinity };
    return { ...area, x: position.x, y: position.y, width: size.width, height: size.height, dpr: port.devicePixelRatio() };
  }

  // Moves and sizes through the shell's window interface.
  async applyFallbackRect(rect: Rect, base?: Rect): Promise<void> {
    const { port } = this.deps;
    await port.setSize({ width: rect.width, height: rect.height });
    if (!base || rect.x !== base.x || rect.y !== base.y) await port.setPosition({ x: rect.x, y: rect.y });
  }

  // ---- what the page asks for
  async requestOverlayHeight(height: number, growOnly: boolean): Promise<void> {
    if (this.deps.insideShell()) {
      await this.deps.invoke('set_overlay_height', { height, growOnly });
      return;
    }
    const geometry = await this.readWindowGeometry();
    const g = scaleOf(geometry.dpr);
    let physical = Math.max(Math.round(MIN_HEIGHT * g), Math.min(geometry.maxY - geometry.y, Math.round(height * g)));
    if (growOnly) physical = Math.max(physical, geometry.height);
    await this.deps.port.setSize({ width: geometry.width, height: physical });
  }

  async positionTopCenter(): Promise<void> {
    try {
      if (await this.deps.native()) {
        const gesture = await this.beginPointerGesture();
        try {
          const x = Math.round(gesture.minX + (gesture.maxX - gesture.minX - gesture.width) / 2);
          const y = gesture.minY + Math.round(TOP_MARGIN * scaleOf(gesture.dpr));
          await this.sendGeometry({ x, y, width: gesture.width, height: gesture.height }, gesture);
        } finally {
          await this.finishPointerGesture(gesture);
        }
        return;
      }
      const { port } = this.deps;
      const monitor = await port.currentMonitor();
      if (!monitor) return;
      const size = await port.outerSize();
      await port.setPosition({
        x: Math.round(monitor.position.x + (monitor.size.width - size.width) / 2),
        y: monitor.position.y + Math.round(TOP_MARGIN * monitor.scaleFactor),
      });
    } catch (error) {
      console.warn('positionTopCenter failed:', error);
    }
  }

  // The in-window keys of the move, resize, reset and monitor bindings.
  onWindowShortcut = async (action: string, accelerated: boolean): Promise<void> => {
    if (await this.deps.native()) {
      try {
        await this.runWindowCommand(action, accelerated);
      } catch (error) {
        console.warn('overlay keyboard command failed:', error);
      }
      await this.refreshExtents();
      return;
    }
    try {
      await this.fallbackWindowCommand(action, accelerated);
    } catch (error) {
      console.warn('overlay keyboard command failed:', error);
    }
  };

  private async fallbackWindowCommand(action: string, accelerated: boolean): Promise<void> {
    const { port } = this.deps;
    if (action === 'reset') {
      const monitor = (await port.currentMonitor()) ?? (await port.primaryMonitor());
      if (!monitor) return;
      const scale = monitor.scaleFactor;
      const rect = centerInArea(workAreaOf(monitor), Math.round(DEFAULT_WIDTH * scale), Math.round(DEFAULT_HEIGHT * scale));
      await this.applyFallbackRect(rect);
      return;
    }
    if (action === 'monitor-previous' || action === 'monitor-next') {
      const monitors = await port.availableMonitors();
      if (monitors.length < 2) return;
      const current = await port.currentMonitor();
      const found = current ? monitors.findIndex((monitor) => sameMonitor(monitor, current)) : -1;
      const index = found < 0 ? 0 : found;
      const step = action === 'monitor-next' ? 1 : -1;
      const target = monitors[(index + step + monitors.length) % monitors.length]!;
      const oldScale = monitors[index]!.scaleFactor;
      const size = await port.outerSize();
      const width = Math.round((size.width / oldScale) * target.scaleFactor);
      const height = Math.round((size.height / oldScale) * target.scaleFactor);
      await this.applyFallbackRect(centerInArea(workAreaOf(target), width, height));
      return;
    }
    const match = /^(move|resize)-(up|down|left|right)$/.exec(action);
    if (!match) return;
    const step = accelerated ? FAST_KEY_STEP : KEY_STEP;
    const [, mode, arrow] = match;
    const dx = arrow === 'left' ? -step : arrow === 'right' ? step : 0;
    const dy = arrow === 'up' ? -step : arrow === 'down' ? step : 0;
    const geometry = await this.readWindowGeometry();
    if (mode === 'move') {
      const rect = moveRect(geometry, dx, dy);
      await port.setPosition({ x: rect.x, y: rect.y });
      return;
    }
    const rect = computeResizeRect(geometry, dy !== 0 ? 'S' : 'E', dx, dy);
    await port.setSize({ width: rect.width, height: rect.height });
  }

  async setLogicalSize(width: number, height: number): Promise<void> {
    await this.deps.port.setLogicalSize({ width, height });
  }

  // A header press: the native drag, else the shell's own window drag.
  async dragWindow(): Promise<void> {
    if (await this.deps.native()) await this.startOverlayDrag();
    else await this.deps.port.startDragging();
  }
}

export const overlayWindowControl = new OverlayWindowControl({
  invoke: bridgeInvoke as Invoke,
  port: shellWindowPort,
  native: async () => isShellPresent() && (await usesNativeGeometry()),
  insideShell: isShellPresent,
});

// Asks for a height in logical pixels (at least the current one with
// growOnly); the coach asks for room when a request starts and for the
// default height after a meeting is cleared.
export function requestOverlayHeight(height: number, growOnly: boolean): Promise<void> {
  return overlayWindowControl.requestOverlayHeight(height, growOnly);
}
