// Moving the overlay by its header: a primary press on the header's empty
// space drags the window, a double click puts it centred at the top.
// Controls, the scrolling content and the pop-ups never drag.
import type { OverlayWindowControl } from './window-control';

const NO_DRAG_TARGETS = [
  'button',
  'input',
  'textarea',
  'select',
  'a',
  '[role="tab"]',
  '[data-copy-button]',
  '[data-scroll-to-bottom]',
  '[data-quick-settings-popup]',
].join(',');

const SCROLLING_CONTENT = '[data-scroll-content]';
const EMPTY_PLACEHOLDER = '[data-empty-placeholder]';

interface Press {
  button: number;
  detail: number;
  target: EventTarget | null;
  preventDefault(): void;
}

export function dragStartsAt(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (!element) return true;
  if (element.closest(NO_DRAG_TARGETS)) return false;
  if (element.closest(SCROLLING_CONTENT)) return element.closest(EMPTY_PLACEHOLDER) !== null;
  return true;
}

export function onDragMouseDown(control: OverlayWindowControl, press: Press): void {
  if (press.button !== 0 || !dragStartsAt(press.target)) return;
  press.preventDefault();
  if (press.detail >= 2) {
    void control.positionTopCenter();
    return;
  }
  control.dragWindow().catch(() => {});
}
