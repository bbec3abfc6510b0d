// Dragging the frameless home window by its header: a press on the empty
// header that then moves 4 px asks the shell for a native window drag.
// Presses on controls never drag.
import { invoke } from '../shared/bridge';
import { isShellPresent } from '../shared/platform';

export const DRAG_THRESHOLD_PX = 4;

const NO_DRAG_TARGETS = [
  'button',
  'a',
  'input',
  'textarea',
  'select',
  '[role="menu"]',
  '[role="menuitem"]',
  '[role="dialog"]',
  '[role="alertdialog"]',
  '[data-no-drag]',
].join(',');

export interface HeaderDragEnvironment {
  // Where the move, release and focus-loss listeners go.
  view: Window;
  startDragging: () => Promise<unknown>;
  insideShell: () => boolean;
}

export const homeWindowDrag: HeaderDragEnvironment = {
  get view() {
    return window;
  },
  startDragging: () => invoke('plugin:window|start_dragging', { label: 'home' }),
  insideShell: isShellPresent,
};

interface Press {
  button: number;
  clientX: number;
  clientY: number;
  target: EventTarget | null;
  preventDefault(): void;
}

const PRIMARY_BUTTON = 0;
const PRIMARY_BUTTON_HELD = 1;

export function startHeaderDrag(press: Press, environment: HeaderDragEnvironment = homeWindowDrag): void {
  if (press.button !== PRIMARY_BUTTON) return;
  const target = press.target;
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (element?.closest(NO_DRAG_TARGETS) != null) return;
  press.preventDefault();
  const { view } = environment;
  const startX = press.clientX;
  const startY = press.clientY;

  const abandon = () => {
    view.removeEventListener('mousemove', onMove);
    view.removeEventListener('mouseup', abandon);
    view.removeEventListener('blur', abandon);
  };
  function onMove(move: MouseEvent) {
    if ((move.buttons & PRIMARY_BUTTON_HELD) === 0) {
      abandon();
      return;
    }
    const dx = Math.abs(move.clientX - startX);
    const dy = Math.abs(move.clientY - startY);
    if (dx < DRAG_THRESHOLD_PX && dy < DRAG_THRESHOLD_PX) return;
    abandon();
    environment.startDragging().catch((error: unknown) => {
      if (environment.insideShell()) console.warn('[drag] startDragging failed:', error);
    });
  }
  view.addEventListener('mousemove', onMove);
  view.addEventListener('mouseup', abandon);
  view.addEventListener('blur', abandon);
}
