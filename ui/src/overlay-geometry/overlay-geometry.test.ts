import { afterEach, describe, expect, it, vi } from 'vitest';
import { computeExtents, computeResizeRect, type OverlayGeometry } from './geometry';
import { dragStartsAt } from './header-drag';
import { beginHandleResize, keyResizeDelta } from './resize-gesture';
import { forgetPlatformFacts } from '../shared/platform';
import { deferred, deskPort, fallbackControl, manualFrames, monitor, nativeControl, recordingInvoke } from './testing';
import { overlayWindowControl } from './window-control';

const AREA = { minX: 0, minY: 0, maxX: 1920, maxY: 1040 };

function geometry(rect: Partial<OverlayGeometry> = {}): OverlayGeometry {
  return { ...AREA, x: 400, y: 200, width: 560, height: 400, dpr: 1, generation: 7, ...rect };
}

const gestureReply = (rect: Partial<OverlayGeometry> = {}) => (call: { command: string }) =>
  call.command === 'begin_overlay_pointer_gesture' ? geometry(rect) : null;

// Lets promise chains run.
const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe('computeResizeRect', () => {
  it.each([1, 1.5, 2])('stops the W handle at the minimum width with the right edge fixed (dpr %s)', (dpr) => {
    const base = geometry({ x: 100, width: Math.round(800 * dpr), dpr });
    const right = base.x + base.width;
    for (const delta of [100, 480, 2000]) {
      const rect = computeResizeRect(base, 'W', delta, 0);
      expect(rect.x + rect.width).toBe(right);
      expect(rect.width).toBe(Math.max(Math.round(320 * dpr), base.width - Math.round(delta * dpr)));
    }
    expect(computeResizeRect(base, 'W', 5000, 0).width).toBe(Math.round(320 * dpr));
  });

  it('keeps the opposite edges and the work area', () => {
    const base = geometry();
    expect(computeResizeRect(base, 'E', 5000, 0)).toEqual({ x: 400, y: 200, width: 1520, height: 400 });
    expect(computeResizeRect(base, 'N', 0, -500)).toEqual({ x: 400, y: 0, width: 560, height: 600 });
    expect(computeResizeRect(base, 'SE', 10, 10)).toEqual({ x: 400, y: 200, width: 570, height: 410 });
    // A base larger than the area is first brought inside it.
    expect(computeResizeRect(geometry({ x: -50, width: 4000 }), 'S', 0, 0)).toEqual({ x: 0, y: 200, width: 1920, height: 400 });
  });
});

describe('computeExtents', () => {
  it('gives the logical size and room in each direction', () => {
    expect(computeExtents(geometry({ dpr: 2, x: 400, width: 1120, height: 800 }))).toEqual({
      width: 560,
      height: 400,
      maxWidthEast: 760,
      maxWidthWest: 760,
      maxHeightSouth: 420,
      maxHeightNorth: 500,
    });
  });

  it('falls back to the current size where a bound is not finite, and never below the minimum', () => {
    const open = geometry({ minX: -Infinity, maxX: Infinity, minY: Number.NaN, maxY: Infinity, x: 10, width: 500 });
    expect(computeExtents(open)).toEqual({ width: 500, height: 400, maxWidthEast: 500, maxWidthWest: 500, maxHeightSouth: 400, maxHeightNorth: 400 });
    expect(computeExtents(geometry({ maxX: 500 })).maxWidthEast).toBe(320);
  });
});

describe('the geometry sender', () => {
  it('sends only the newest rectangle, one call at a time', async () => {
    const slow = deferred<unknown>();
    let inFlight = 0;
    let most = 0;
    const bridge = recordingInvoke(async (call) => {
      if (call.command !== 'set_overlay_geometry') return null;
      inFlight += 1;
      most = Math.max(most, inFlight);
      if (bridge.calls.length === 1) await slow.promise;
      inFlight -= 1;
      return null;
    });
    const control = nativeControl(bridge.invoke);
    const send = control.createGeometrySender({ ...geometry(), gestureId: 1 });
    const first = send({ x: 1, y: 1, width: 600, height: 400 });
    for (let i = 2; i <= 50; i += 1) void send({ x: i, y: i, width: 600, height: 400 });
    await flush();
    expect(bridge.calls).toHaveLength(1);
    slow.resolve(null);
    await first;
    expect(bridge.calls.map((call) => call.args.x)).toEqual([1, 50]);
    expect(bridge.calls[1]!.args.generation).toBe(7);
    expect(most).toBe(1);
  });

  it('raises a failure only when no newer rectangle waits', async () => {
    const bridge = recordingInvoke(() => Promise.reject(new Error('gone')));
    const send = nativeControl(bridge.invoke).createGeometrySender({ ...geometry(), gestureId: 1 });
    await expect(send({ x: 1, y: 1, width: 600, height: 400 })).rejects.toThrow('gone');
  });
});

describe('pointer resize on a handle', () => {
  it('renders fifty moves within one frame as one geometry call', async () => {
    const bridge = recordingInvoke(gestureReply());
    const frames = manualFrames();
    const session = beginHandleResize(nativeControl(bridge.invoke), frames, 'E', 500, 500);
    await session.ready;
    for (let i = 1; i <= 50; i += 1) session.move(500 + i, 500);
    expect(frames.pending()).toBe(1);
    frames.step();
    await flush();
    expect(bridge.named('set_overlay_geometry').map((call) => call.args.width)).toEqual([610]);
  });

  it('promotes the S handle to SE at 8 px sideways, for the rest of the gesture', async () => {
    const bridge = recordingInvoke(gestureReply());
    const frames = manualFrames();
    const session = beginHandleResize(nativeControl(bridge.invoke), frames, 'S', 500, 500);
    await session.ready;
    const sizes = async (dx: number, dy: number) => {
      session.move(500 + dx, 500 + dy);
      frames.step();
      await flush();
      const last = bridge.named('set_overlay_geometry').at(-1)!.args;
      return [last.width, last.height];
    };
    expect(await sizes(7, 20)).toEqual([560, 420]);
    expect(await sizes(-7, 30)).toEqual([560, 430]);
    expect(await sizes(8, 30)).toEqual([568, 430]);
    expect(await sizes(0, 40)).toEqual([560, 440]);
    expect(await sizes(30, 40)).toEqual([590, 440]);
  });

  it('finishes a gesture released before it began without sending geometry', async () => {
    const begun = deferred<unknown>();
    const bridge = recordingInvoke((call) => (call.command === 'begin_overlay_pointer_gesture' ? begun.promise : null));
    const frames = manualFrames();
    const session = beginHandleResize(nativeControl(bridge.invoke), frames, 'E', 500, 500);
    session.move(540, 500);
    await session.release();
    begun.resolve(geometry());
    await session.ready;
    frames.step();
    await flush();
    expect(bridge.calls.map((call) => call.command)).toEqual(['begin_overlay_pointer_gesture', 'cancel_overlay_motion']);
    expect(bridge.calls[1]!.args).toEqual({ generation: 7 });
  });

  it('ends with one last geometry, then the finish, and announces the new size', async () => {
    const bridge = recordingInvoke(gestureReply());
    const frames = manualFrames();
    const control = nativeControl(bridge.invoke);
    const session = beginHandleResize(control, frames, 'E', 500, 500);
    await session.ready;
    session.move(540, 500);
    await session.release();
    expect(frames.pending()).toBe(0);
    expect(bridge.calls.map((call) => call.command)).toEqual([
      'begin_overlay_pointer_gesture',
      'set_overlay_geometry',
      'cancel_overlay_motion',
    ]);
    expect(control.getExtents().width).toBe(600);
  });

  it('on a window blur sends nothing more and keeps the size last rendered', async () => {
    const bridge = recordingInvoke(gestureReply());
    const frames = manualFrames();
    const session = beginHandleResize(nativeControl(bridge.invoke), frames, 'E', 500, 500);
    await session.ready;
    session.move(520, 500);
    frames.step();
    await flush();
    session.move(560, 500);
    await session.cancel();
    frames.step();
    session.move(600, 500);
    frames.step();
    await flush();
    expect(bridge.named('set_overlay_geometry').map((call) => call.args.width)).toEqual([580]);
    expect(bridge.named('cancel_overlay_motion')).toHaveLength(1);
  });

  it('on the fallback path sets the size, then the position', async () => {
    const desk = deskPort([monitor(0, 0, 1920, 1080, 1)], { x: 400, y: 200, width: 560, height: 400 });
    const frames = manualFrames();
    const session = beginHandleResize(fallbackControl(desk.port), frames, 'NW', 0, 0);
    await session.ready;
    session.move(-20, -10);
    await session.release();
    await flush();
    expect(desk.set).toEqual([{ size: { width: 580, height: 410 } }, { position: { x: 380, y: 190 } }]);
  });
});

describe('the gesture counter', () => {
  it('keeps a late finish of an older gesture from cancelling a newer drag', async () => {
    const bridge = recordingInvoke(gestureReply());
    const control = nativeControl(bridge.invoke);
    const old = await control.beginPointerGesture();
    await control.startOverlayDrag();
    await control.finishPointerGesture(old);
    expect(bridge.named('cancel_overlay_motion')).toHaveLength(0);

    const current = await control.beginPointerGesture();
    await control.finishPointerGesture(current);
    await control.finishPointerGesture(current);
    expect(bridge.named('cancel_overlay_motion')).toHaveLength(1);
  });
});

describe('the keyboard on a focused edge handle', () => {
  const key = (name: string, extra: Partial<{ shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean; isComposing: boolean }> = {}) => ({
    key: name,
    shiftKey: false,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    isComposing: false,
    ...extra,
  });

  it('steps 8 CSS px, 24 with Shift, along the handle only', () => {
    expect(keyResizeDelta('E', key('ArrowRight', { shiftKey: true }))).toEqual({ dx: 24, dy: 0 });
    expect(keyResizeDelta('W', key('ArrowLeft'))).toEqual({ dx: -8, dy: 0 });
    expect(keyResizeDelta('S', key('ArrowUp'))).toEqual({ dx: 0, dy: -8 });
    expect(keyResizeDelta('N', key('ArrowDown', { shiftKey: true }))).toEqual({ dx: 0, dy: 24 });
    expect(keyResizeDelta('E', key('ArrowUp'))).toBeNull();
    expect(keyResizeDelta('N', key('ArrowLeft'))).toBeNull();
    for (const modifier of ['ctrlKey', 'altKey', 'metaKey', 'isComposing'] as const)
      expect(keyResizeDelta('E', key('ArrowRight', { [modifier]: true }))).toBeNull();
  });
});

describe('the fallback window commands', () => {
  it('reset puts the default size in the middle of the work area', async () => {
    const desk = deskPort([monitor(0, 0, 1920, 1080, 1), monitor(1920, 0, 2880, 1620, 1.5)], { x: 2000, y: 50, width: 700, height: 900 });
    await fallbackControl(desk.port).onWindowShortcut('reset', false);
    expect(desk.set).toEqual([{ size: { width: 840, height: 600 } }, { position: { x: 2940, y: 490 } }]);
  });

  it('a monitor change keeps the logical size, centred on the next monitor, wrapping around', async () => {
    const desk = deskPort([monitor(0, 0, 1920, 1080, 1), monitor(1920, 0, 2880, 1620, 1.5)], { x: 2000, y: 50, width: 840, height: 600 });
    const control = fallbackControl(desk.port);
    await control.onWindowShortcut('monitor-next', false);
    expect(desk.set).toEqual([{ size: { width: 560, height: 400 } }, { position: { x: 680, y: 320 } }]);
    desk.set.length = 0;
    await control.onWindowShortcut('monitor-previous', false);
    expect(desk.set).toEqual([{ size: { width: 840, height: 600 } }, { position: { x: 2940, y: 490 } }]);
  });

  it('a single monitor or none changes nothing', async () => {
    const single = deskPort([monitor(0, 0, 1920, 1080, 1)]);
    await fallbackControl(single.port).onWindowShortcut('monitor-next', false);
    const none = deskPort([]);
    await fallbackControl(none.port).onWindowShortcut('reset', false);
    expect([...single.set, ...none.set]).toEqual([]);
  });

  it('moves and resizes by 8 or 24 CSS px inside the work area', async () => {
    const desk = deskPort([monitor(0, 0, 1920, 1080, 2)], { x: 10, y: 100, width: 1120, height: 800 }, 2);
    const control = fallbackControl(desk.port);
    await control.onWindowShortcut('move-left', false);
    await control.onWindowShortcut('move-down', true);
    await control.onWindowShortcut('resize-left', true);
    expect(desk.set).toEqual([{ position: { x: 0, y: 100 } }, { position: { x: 0, y: 148 } }, { size: { width: 1072, height: 800 } }]);
  });
});

describe('positionTopCenter', () => {
  it('natively centres in the work area 12 px times the scale below its top, then finishes', async () => {
    const bridge = recordingInvoke(gestureReply({ minY: 30, dpr: 1.5, width: 840 }));
    await nativeControl(bridge.invoke).positionTopCenter();
    expect(bridge.calls.map((call) => [call.command, call.args])).toEqual([
      ['begin_overlay_pointer_gesture', {}],
      ['set_overlay_geometry', { x: 540, y: 48, width: 840, height: 400, generation: 7 }],
      ['cancel_overlay_motion', { generation: 7 }],
    ]);
  });

  it('finishes the gesture and warns when the geometry fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = recordingInvoke((call) => {
      if (call.command === 'set_overlay_geometry') throw new Error('overlay motion worker stopped');
      return gestureReply()(call);
    });
    await nativeControl(bridge.invoke).positionTopCenter();
    expect(bridge.named('cancel_overlay_motion')).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith('positionTopCenter failed:', expect.any(Error));
  });
});

describe('requestOverlayHeight outside the shell', () => {
  it('asks for the height within the work area, at least the minimum, growing only when told', async () => {
    const desk = deskPort([monitor(0, 0, 1920, 1080, 1)], { x: 100, y: 300, width: 560, height: 500 });
    const control = fallbackControl(desk.port);
    await control.requestOverlayHeight(900, false);
    await control.requestOverlayHeight(200, false);
    await control.requestOverlayHeight(450, true);
    expect(desk.set.map((entry) => (entry.size as { height: number }).height)).toEqual([740, 400, 450]);
  });
});

describe('the header drag', () => {
  it('starts on the header but not on its controls or the scrolling content', () => {
    document.body.innerHTML = `
      <header><span id="title">x</span><button id="end"><i id="icon"></i></button><div role="tab" id="tab"></div></header>
      <div data-scroll-content><p id="line">line</p><div data-empty-placeholder><span id="empty">none</span></div></div>`;
    const at = (id: string) => document.getElementById(id);
    expect(dragStartsAt(at('title'))).toBe(true);
    expect(dragStartsAt(at('icon'))).toBe(false);
    expect(dragStartsAt(at('tab'))).toBe(false);
    expect(dragStartsAt(at('line'))).toBe(false);
    expect(dragStartsAt(at('empty'))).toBe(true);
  });
});

// The page's own control inside the program: the program's platform facts
// decide between its native commands and the shell's window interface.
describe('the overlay window control in the program', () => {
  afterEach(() => {
    forgetPlatformFacts();
    delete window.__BRIVA_BRIDGE__;
  });

  it.each([
    [true, ['overlay_window_command']],
    [false, ['plugin:window|set_size', 'plugin:window|set_position']],
  ])('with native geometry %s, a reset moves the window by %j', async (nativeGeometry, commands) => {
    const work = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } };
    const replies: Record<string, unknown> = {
      'plugin:app|platform_facts': { os: 'linux', native_geometry: nativeGeometry },
      'plugin:window|current_monitor': { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: work, scaleFactor: 1 },
    };
    const calls: Array<{ cmd: string; args: unknown }> = [];
    window.__BRIVA_BRIDGE__ = {
      invoke: async (cmd: string, args: unknown) => {
        calls.push({ cmd, args });
        return replies[cmd] ?? null;
      },
    };
    await overlayWindowControl.onWindowShortcut('reset', false);
    expect(calls[0]?.cmd).toBe('plugin:app|platform_facts');
    const moves = calls.filter((call) => call.cmd === 'overlay_window_command' || /^plugin:window\|set_/.test(call.cmd));
    expect(moves.map((call) => call.cmd)).toEqual(commands);
    if (!nativeGeometry) {
      expect(calls.at(-1)?.args).toEqual({ label: 'main', value: { Physical: { x: 680, y: 320 } } });
    }
  });
});
