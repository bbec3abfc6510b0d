import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startHeaderDrag, type HeaderDragEnvironment } from './header-drag';

let header: HTMLElement;
let environment: HeaderDragEnvironment & { startDragging: ReturnType<typeof vi.fn> };

beforeEach(() => {
  document.body.innerHTML = `
    <header id="bar">
      <span id="empty">title</span>
      <button id="close"><span id="close-icon">x</span></button>
      <a id="link" href="#">link</a>
      <div role="menuitem" id="item">item</div>
      <div data-no-drag><span id="marked">search</span></div>
    </header>`;
  header = document.getElementById('bar') as HTMLElement;
  environment = { view: window, startDragging: vi.fn(() => Promise.resolve()), insideShell: () => true };
  header.addEventListener('mousedown', (event) => startHeaderDrag(event, environment));
});

afterEach(() => {
  document.body.innerHTML = '';
  // Ends any gesture a test left open.
  window.dispatchEvent(new MouseEvent('mouseup'));
});

function press(id: string, init: MouseEventInit = {}): MouseEvent {
  const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, buttons: 1, clientX: 100, clientY: 10, ...init });
  document.getElementById(id)?.dispatchEvent(event);
  return event;
}

function moveTo(clientX: number, clientY: number, buttons = 1): void {
  window.dispatchEvent(new MouseEvent('mousemove', { clientX, clientY, buttons }));
}

describe('header drag', () => {
  it.each([
    ['3 px to the right', 103, 10, false],
    ['3 px up and 3 px left', 97, 7, false],
    ['4 px to the right', 104, 10, true],
    ['4 px down', 100, 14, true],
    ['4 px to the left', 96, 10, true],
  ])('a press on the empty bar and a move of %s drags: %s', (_move, x, y, drags) => {
    const event = press('empty');
    expect(event.defaultPrevented).toBe(true);
    moveTo(x, y);
    expect(environment.startDragging).toHaveBeenCalledTimes(drags ? 1 : 0);
  });

  it('asks for one drag per gesture and stops listening after it', () => {
    press('empty');
    moveTo(110, 10);
    moveTo(130, 10);
    expect(environment.startDragging).toHaveBeenCalledTimes(1);
  });

  it.each(['close', 'close-icon', 'link', 'item', 'marked'])('a press on %s never drags', (id) => {
    const event = press(id);
    expect(event.defaultPrevented).toBe(false);
    moveTo(200, 60);
    expect(environment.startDragging).not.toHaveBeenCalled();
  });

  it('ignores other mouse buttons', () => {
    const event = press('empty', { button: 2, buttons: 2 });
    expect(event.defaultPrevented).toBe(false);
    moveTo(200, 60, 2);
    expect(environment.startDragging).not.toHaveBeenCalled();
  });

  it.each([
    ['releasing the button', () => window.dispatchEvent(new MouseEvent('mouseup'))],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur'))],
    ['a move without the button held', () => moveTo(101, 10, 0)],
  ])('%s ends the gesture without a drag', (_case, end) => {
    press('empty');
    end();
    moveTo(200, 60);
    expect(environment.startDragging).not.toHaveBeenCalled();
  });

  it('logs a failed drag only inside the program', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (const insideShell of [true, false]) {
      environment.insideShell = () => insideShell;
      environment.startDragging.mockImplementationOnce(() => Promise.reject('no window'));
      press('empty');
      moveTo(120, 10);
      await Promise.resolve();
      await Promise.resolve();
    }
    expect(warn.mock.calls).toEqual([['[drag] startDragging failed:', 'no window']]);
    warn.mockRestore();
  });
});
