// Eight invisible handles along the overlay's border. The four edges are
// focusable separators that announce the size and its limits and answer the
// arrow keys; the corners are for the pointer only.
import { useEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type KeyboardEvent, type PointerEvent } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import { MIN_HEIGHT, MIN_WIDTH, type Extents, type ResizeDirection } from './geometry';
import { animationFrames, beginHandleResize, keyboardResize, keyResizeDelta, type FrameClock, type ResizeSession } from './resize-gesture';
import type { OverlayWindowControl } from './window-control';

const EDGE = 10;
const SIDE = 13;
const INSET = 16;
const CORNER = 16;

const PLACES: Record<ResizeDirection, CSSProperties> = {
  N: { top: 0, left: INSET, right: INSET, height: EDGE, cursor: 'ns-resize' },
  S: { bottom: 0, left: INSET, right: INSET, height: EDGE, cursor: 'ns-resize' },
  W: { left: 0, top: INSET, bottom: INSET, width: SIDE, cursor: 'ew-resize' },
  E: { right: 0, top: INSET, bottom: INSET, width: SIDE, cursor: 'ew-resize' },
  NW: { top: 0, left: 0, width: CORNER, height: CORNER, cursor: 'nwse-resize' },
  SE: { bottom: 0, right: 0, width: CORNER, height: CORNER, cursor: 'nwse-resize' },
  NE: { top: 0, right: 0, width: CORNER, height: CORNER, cursor: 'nesw-resize' },
  SW: { bottom: 0, left: 0, width: CORNER, height: CORNER, cursor: 'nesw-resize' },
};

const EDGES = ['N', 'E', 'S', 'W'] as const;
const CORNERS = ['NW', 'NE', 'SE', 'SW'] as const;

function edgeValues(edge: (typeof EDGES)[number], extents: Extents) {
  const vertical = edge === 'N' || edge === 'S';
  return {
    label: vertical ? 'Изменить высоту окна' : 'Изменить ширину окна',
    orientation: vertical ? ('horizontal' as const) : ('vertical' as const),
    min: vertical ? MIN_HEIGHT : MIN_WIDTH,
    max: { N: extents.maxHeightNorth, S: extents.maxHeightSouth, E: extents.maxWidthEast, W: extents.maxWidthWest }[edge],
    now: vertical ? extents.height : extents.width,
  };
}

const BASE_STYLE: CSSProperties = { position: 'fixed', zIndex: 50, background: 'transparent', touchAction: 'none' };

export function ResizeHandles({ control, frames = animationFrames }: { control: OverlayWindowControl; frames?: FrameClock }) {
  const { t } = useLocalization();
  const [native, setNative] = useState(false);
  const extents = useSyncExternalStore(control.subscribe, control.getExtents);
  const session = useRef<{ resize: ResizeSession; cleanup: () => void } | null>(null);

  useEffect(() => {
    let live = true;
    void control.usesNative().then((yes) => {
      if (!live) return;
      setNative(yes);
      if (yes) void control.refreshExtents();
    });
    return () => {
      live = false;
      session.current?.cleanup();
    };
  }, [control]);

  if (!native) return null;

  const onPointerDown = (handle: ResizeDirection) => (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    session.current?.cleanup();
    const element = event.currentTarget;
    const pointerId = event.pointerId;
    element.setPointerCapture?.(pointerId);
    const resize = beginHandleResize(control, frames, handle, event.screenX, event.screenY);
    const onMove = (move: globalThis.PointerEvent) => {
      if (move.pointerId === pointerId) resize.move(move.screenX, move.screenY);
    };
    const cleanup = () => {
      element.removeEventListener('pointermove', onMove);
      element.removeEventListener('pointerup', onUp);
      element.removeEventListener('pointercancel', onCancel);
      window.removeEventListener('blur', onCancel);
      if (element.hasPointerCapture?.(pointerId)) element.releasePointerCapture(pointerId);
      if (session.current?.resize === resize) session.current = null;
    };
    function onUp() {
      cleanup();
      void resize.release();
    }
    function onCancel() {
      cleanup();
      void resize.cancel();
    }
    element.addEventListener('pointermove', onMove);
    element.addEventListener('pointerup', onUp);
    element.addEventListener('pointercancel', onCancel);
    window.addEventListener('blur', onCancel);
    session.current = { resize, cleanup };
  };

  const onKeyDown = (edge: ResizeDirection) => (event: KeyboardEvent<HTMLDivElement>) => {
    const delta = keyResizeDelta(edge, { ...event, isComposing: event.nativeEvent.isComposing });
    if (!delta) return;
    event.preventDefault();
    event.stopPropagation();
    keyboardResize(control, edge, delta.dx, delta.dy).catch((error: unknown) => console.warn('overlay keyboard resize failed:', error));
  };

  return (
    <>
      {EDGES.map((edge) => {
        const values = edgeValues(edge, extents);
        return (
          <div
            key={edge}
            data-resize-handle={edge}
            role="separator"
            tabIndex={0}
            aria-label={t(values.label)}
            aria-orientation={values.orientation}
            aria-valuemin={values.min}
            aria-valuemax={values.max}
            aria-valuenow={values.now}
            className="outline-none focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-[color-mix(in_srgb,var(--primary-accent)_45%,transparent)] focus-visible:outline-solid"
            style={{ ...BASE_STYLE, ...PLACES[edge] }}
            onPointerDown={onPointerDown(edge)}
            onKeyDown={onKeyDown(edge)}
            onFocus={() => void control.refreshExtents()}
          />
        );
      })}
      {CORNERS.map((corner) => (
        <div key={corner} data-resize-handle={corner} aria-hidden="true" style={{ ...BASE_STYLE, ...PLACES[corner] }} onPointerDown={onPointerDown(corner)} />
      ))}
    </>
  );
}
