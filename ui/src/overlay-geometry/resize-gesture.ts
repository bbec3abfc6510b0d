// Resizing the overlay by one of its border handles: with the pointer
// (rendered once per animation frame, from the total movement since the
// press) or with the arrow keys on a focused edge handle.
import { PROMOTION_THRESHOLD, computeExtents, computeResizeRect, type OverlayGeometry, type Rect, type ResizeDirection } from './geometry';
import type { Gesture, OverlayWindowControl } from './window-control';

export interface FrameClock {
  request(callback: () => void): number;
  cancel(id: number): void;
}

export const animationFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (id) => cancelAnimationFrame(id),
};

export interface ResizeSession {
  move(screenX: number, screenY: number): void;
  // The pointer went up: the last frame, then the gesture ends.
  release(): Promise<void>;
  // Pointer cancel or window blur: nothing more is sent; the size shown stays.
  cancel(): Promise<void>;
  // Settles once the base geometry was read (or could not be).
  ready: Promise<void>;
}

export function beginHandleResize(
  control: OverlayWindowControl,
  frames: FrameClock,
  handle: ResizeDirection,
  startX: number,
  startY: number,
): ResizeSession {
  let direction = handle;
  let base: OverlayGeometry | null = null;
  let gesture: Gesture | null = null;
  let send: ((rect: Rect) => Promise<void>) | null = null;
  let lastSend: Promise<void> = Promise.resolve();
  let native = false;
  let moved = false;
  let ended = false;
  let frame: number | null = null;
  let deltaX = 0;
  let deltaY = 0;

  const ready = (async () => {
    try {
      native = await control.usesNative();
      if (native) {
        const begun = await control.beginPointerGesture();
        if (ended) {
          // Released before the gesture began: end it, send nothing.
          await control.finishPointerGesture(begun);
          return;
        }
        gesture = begun;
        base = begun;
        send = control.createGeometrySender(begun);
      } else {
        const read = await control.readWindowGeometry();
        if (!ended) base = read;
      }
    } catch (error) {
      console.warn('overlay resize preparation failed:', error);
    }
  })();

  const render = (final: boolean) => {
    if (!base || !moved) return;
    const rect = computeResizeRect(base, direction, deltaX, deltaY);
    if (final) control.setExtents(computeExtents(base, rect));
    if (native && send) {
      lastSend = send(rect).catch((error: unknown) => console.warn('overlay resize failed:', error));
    } else if (!native) {
      lastSend = control.applyFallbackRect(rect).catch((error: unknown) => console.warn('overlay resize failed:', error));
    }
  };

  const stopFrame = () => {
    if (frame !== null) frames.cancel(frame);
    frame = null;
  };

  return {
    move(screenX, screenY) {
      if (ended) return;
      deltaX = screenX - startX;
      deltaY = screenY - startY;
      if (direction === 'S' && Math.abs(deltaX) >= PROMOTION_THRESHOLD) direction = 'SE';
      moved = true;
      frame ??= frames.request(() => {
        frame = null;
        render(false);
      });
    },
    async release() {
      if (ended) return;
      ended = true;
      stopFrame();
      render(true);
      if (!gesture) return;
      await lastSend;
      await control.finishPointerGesture(gesture).catch((error: unknown) => console.warn('overlay gesture finish failed:', error));
    },
    async cancel() {
      if (ended) return;
      ended = true;
      moved = false;
      stopFrame();
      if (!gesture) return;
      await control.finishPointerGesture(gesture).catch((error: unknown) => console.warn('overlay resize cancel failed:', error));
    },
    ready,
  };
}

const STEP = 8;
const FAST_STEP = 24;

// The change an arrow key makes on a focused edge handle, in CSS pixels;
// null for keys the handle ignores.
export function keyResizeDelta(
  handle: ResizeDirection,
  key: { key: string; shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean; isComposing: boolean },
): { dx: number; dy: number } | null {
  if (key.ctrlKey || key.altKey || key.metaKey || key.isComposing) return null;
  const step = key.shiftKey ? FAST_STEP : STEP;
  if (handle === 'E' || handle === 'W') {
    if (key.key === 'ArrowRight') return { dx: step, dy: 0 };
    if (key.key === 'ArrowLeft') return { dx: -step, dy: 0 };
  } else if (handle === 'N' || handle === 'S') {
    if (key.key === 'ArrowDown') return { dx: 0, dy: step };
    if (key.key === 'ArrowUp') return { dx: 0, dy: -step };
  }
  return null;
}

export async function keyboardResize(control: OverlayWindowControl, handle: ResizeDirection, dx: number, dy: number): Promise<void> {
  if (await control.usesNative()) {
    const gesture = await control.beginPointerGesture();
    try {
      const rect = computeResizeRect(gesture, handle, dx, dy);
      control.setExtents(computeExtents(gesture, rect));
      await control.sendGeometry(rect, gesture);
    } finally {
      await control.finishPointerGesture(gesture);
    }
    return;
  }
  const base = await control.readWindowGeometry();
  const rect = computeResizeRect(base, handle, dx, dy);
  control.setExtents(computeExtents(base, rect));
  await control.applyFallbackRect(rect, base);
}
