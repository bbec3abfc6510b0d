import { afterEach, describe, expect, it } from 'vitest';
import { acting, mountStrict, waitFor } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { ResizeHandles } from './ResizeHandles';
import { deskPort, fallbackControl, manualFrames, monitor, nativeControl, recordingInvoke } from './testing';

let unmount: (() => Promise<void>) | undefined;

afterEach(async () => {
  await unmount?.();
  unmount = undefined;
});

const geometryReply = (call: { command: string }) =>
  call.command === 'begin_overlay_pointer_gesture'
    ? { minX: 0, minY: 0, maxX: 2880, maxY: 1560, x: 300, y: 200, width: 840, height: 600, dpr: 1.5, generation: 3 }
    : null;

describe('the resize handles', () => {
  it('are eight, the edges labelled separators with their limits', async () => {
    const desk = deskPort([monitor(0, 0, 1920, 1080, 1)], { x: 400, y: 200, width: 560, height: 400 });
    const control = nativeControl(recordingInvoke(geometryReply).invoke, desk.port);
    ({ unmount } = await mountStrict(
      <LocalizationProvider forcedLocale="en">
        <ResizeHandles control={control} frames={manualFrames()} />
      </LocalizationProvider>,
    ));
    await waitFor(() => document.querySelectorAll('[data-resize-handle]').length === 8, 'the handles');
    const east = document.querySelector('[data-resize-handle="E"]')!;
    await waitFor(() => east.getAttribute('aria-valuemax') === '1520', 'the extents read at start');
    // The English catalogue arrives on its own time.
    await waitFor(() => east.getAttribute('aria-label') === 'Resize window width', 'the English labels');
    expect([east.getAttribute('role'), east.getAttribute('aria-label'), east.getAttribute('aria-orientation')]).toEqual([
      'separator',
      'Resize window width',
      'vertical',
    ]);
    expect([east.getAttribute('aria-valuemin'), east.getAttribute('aria-valuenow')]).toEqual(['320', '560']);
    const north = document.querySelector('[data-resize-handle="N"]')!;
    expect([north.getAttribute('aria-label'), north.getAttribute('aria-valuemin'), north.getAttribute('aria-valuemax')]).toEqual([
      'Resize window height',
      '400',
      '600',
    ]);
    expect(document.querySelector('[data-resize-handle="SE"]')!.getAttribute('aria-hidden')).toBe('true');
  });

  it('widen the overlay by 24 CSS px for Shift+ArrowRight on the focused E handle', async () => {
    const bridge = recordingInvoke(geometryReply);
    const control = nativeControl(bridge.invoke, deskPort([monitor(0, 0, 2880, 1620, 1.5)]).port);
    ({ unmount } = await mountStrict(
      <LocalizationProvider forcedLocale="ru">
        <ResizeHandles control={control} frames={manualFrames()} />
      </LocalizationProvider>,
    ));
    const east = await waitFor(() => document.querySelector<HTMLElement>('[data-resize-handle="E"]'), 'the E handle');
    await acting(() => east.focus());
    await acting(() => east.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', shiftKey: true, bubbles: true })));
    await waitFor(() => bridge.named('cancel_overlay_motion').length === 1, 'the gesture to finish');
    expect(bridge.named('set_overlay_geometry').map((call) => call.args)).toEqual([
      { x: 300, y: 200, width: 876, height: 600, generation: 3 },
    ]);
    expect(east.getAttribute('aria-valuenow')).toBe('584');
  });

  it('are not rendered without the native geometry commands', async () => {
    const control = fallbackControl(deskPort([monitor(0, 0, 1920, 1080, 1)]).port);
    ({ unmount } = await mountStrict(
      <LocalizationProvider forcedLocale="ru">
        <ResizeHandles control={control} />
      </LocalizationProvider>,
    ));
    await acting(() => {});
    expect(document.querySelectorAll('[data-resize-handle]')).toHaveLength(0);
  });
});
