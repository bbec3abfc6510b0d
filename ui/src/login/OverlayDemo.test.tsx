import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { mountStrict } from '../home/testing/render';
import { OverlayDemo } from './OverlayDemo';

let unmount: (() => Promise<void>) | undefined;

afterEach(async () => {
  await unmount?.();
  unmount = undefined;
});

const demo = () => document.querySelector('[data-placeholder="overlay-demo"]')?.parentElement as HTMLElement;

function pointer(type: string, x: number, y = 0) {
  return act(async () => {
    demo().dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: y }));
  });
}

describe('overlay demo', () => {
  it('follows a pull at a third of the pointer once it moved 5 px, and springs back on release', async () => {
    ({ unmount } = await mountStrict(<OverlayDemo />));
    // jsdom has no layout: an unknown size draws the demo at 0.85.
    expect(demo().style.transform).toBe('translate(0px, 0px) scale(0.85)');

    await pointer('pointerdown', 100, 100);
    await pointer('pointermove', 103, 103);
    expect(demo().style.transform).toBe('translate(0px, 0px) scale(0.85)');
    await pointer('pointermove', 120, 80);
    expect(demo().style.transform).toBe('translate(7px, -7px) scale(0.85)');
    expect(demo().style.transition).toBe('none');

    await pointer('pointerup', 120, 80);
    expect(demo().style.transform).toBe('translate(0px, 0px) scale(0.85)');
    expect(demo().style.transition).toContain('500ms');
  });
});
