// The overlay's own window geometry: what the overlay page and the coach use.
export { overlayWindowControl, requestOverlayHeight, OverlayWindowControl } from './window-control';
export { requestCoachHeight, requestClearedHeight } from './height-requests';
export { ResizeHandles } from './ResizeHandles';
export { onDragMouseDown } from './header-drag';
