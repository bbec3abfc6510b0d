// The overlay window's arithmetic, in physical pixels unless named logical:
// resizing by a handle, moving, centring in a work area, and the extents the
// resize handles announce. Pure.

export const MIN_WIDTH = 320;
export const MIN_HEIGHT = 400;
export const DEFAULT_WIDTH = 560;
export const DEFAULT_HEIGHT = 400;
// A bottom-edge drag this far sideways becomes a corner drag.
export const PROMOTION_THRESHOLD = 8;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The overlay's work area and rectangle, its scale factor and, on the native
// path, the motion generation of the gesture it was read for.
export interface OverlayGeometry extends Rect {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  dpr: number;
  generation?: number;
}

export type ResizeDirection = 'N' | 'E' | 'S' | 'W' | 'NE' | 'NW' | 'SE' | 'SW';

export interface Extents {
  width: number;
  height: number;
  maxWidthEast: number;
  maxWidthWest: number;
  maxHeightSouth: number;
  maxHeightNorth: number;
}

export const INITIAL_EXTENTS: Extents = {
  width: DEFAULT_WIDTH,
  height: DEFAULT_HEIGHT,
  maxWidthEast: DEFAULT_WIDTH,
  maxWidthWest: DEFAULT_WIDTH,
  maxHeightSouth: DEFAULT_HEIGHT,
  maxHeightNorth: DEFAULT_HEIGHT,
};

export function scaleOf(dpr: number): number {
  return Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
}

// The upper bound first: when the bounds cross, the lower one wins.
function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

export function computeResizeRect(base: OverlayGeometry, direction: ResizeDirection, deltaX: number, deltaY: number): Rect {
  const g = scaleOf(base.dpr);
  const areaWidth = base.maxX - base.minX;
  const areaHeight = base.maxY - base.minY;
  const minWidth = Math.min(Math.round(MIN_WIDTH * g), areaWidth);
  const minHeight = Math.min(Math.round(MIN_HEIGHT * g), areaHeight);

  const width = clamp(base.width, minWidth, areaWidth);
  const height = clamp(base.height, minHeight, areaHeight);
  const x = clamp(base.x, base.minX, base.maxX - width);
  const y = clamp(base.y, base.minY, base.maxY - height);

  const dx = Math.round(deltaX * g);
  const dy = Math.round(deltaY * g);
  let left = x;
  let right = x + width;
  let top = y;
  let bottom = y + height;
  if (direction.includes('W')) left = clamp(x + dx, base.minX, right - minWidth);
  else if (direction.includes('E')) right = clamp(right + dx, x + minWidth, base.maxX);
  if (direction.includes('N')) top = clamp(y + dy, base.minY, bottom - minHeight);
  else if (direction.includes('S')) bottom = clamp(bottom + dy, y + minHeight, base.maxY);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function moveRect(base: OverlayGeometry, deltaX: number, deltaY: number): Rect {
  const g = scaleOf(base.dpr);
  return {
    x: clamp(base.x + Math.round(deltaX * g), base.minX, base.maxX - base.width),
    y: clamp(base.y + Math.round(deltaY * g), base.minY, base.maxY - base.height),
    width: base.width,
    height: base.height,
  };
}

export interface Area {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export function centerInArea(area: Area, width: number, height: number): Rect {
  const w = Math.min(width, area.maxX - area.minX);
  const h = Math.min(height, area.maxY - area.minY);
  return {
    x: Math.round(area.minX + (area.maxX - area.minX - w) / 2),
    y: Math.round(area.minY + (area.maxY - area.minY - h) / 2),
    width: w,
    height: h,
  };
}

// Logical pixels; a bound that is not finite gives the current size.
export function computeExtents(geometry: OverlayGeometry, shown: Rect = geometry): Extents {
  const g = scaleOf(geometry.dpr);
  const width = Math.round(shown.width / g);
  const height = Math.round(shown.height / g);
  const bounded = (distance: number, minimum: number, current: number) =>
    Number.isFinite(distance) ? Math.max(minimum, Math.round(distance / g)) : current;
  return {
    width,
    height,
    maxWidthEast: bounded(geometry.maxX - geometry.x, MIN_WIDTH, width),
    maxWidthWest: bounded(geometry.x + geometry.width - geometry.minX, MIN_WIDTH, width),
    maxHeightSouth: bounded(geometry.maxY - geometry.y, MIN_HEIGHT, height),
    maxHeightNorth: bounded(geometry.y + geometry.height - geometry.minY, MIN_HEIGHT, height),
  };
}
