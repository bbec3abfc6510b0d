import { describe, expect, it } from 'vitest';
import { eventKeyCode, formatAccelerator, isAccelerateHeld, matchShortcut, type ShortcutKeyEvent } from './keys';
import { fillShortcutDefaults } from './table';

const press = (code: string, key: string, mods: Partial<Pick<ShortcutKeyEvent, 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey'>> = {}): ShortcutKeyEvent => ({
  code,
  key,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe('eventKeyCode', () => {
  it.each([
    [press('Numpad1', '1'), 'Digit1'],
    // NumLock off: the keypad types a navigation key.
    [press('Numpad1', 'End'), 'End'],
    [press('NumpadDivide', '/'), 'Slash'],
    [press('NumpadEnter', 'Enter'), 'Enter'],
    [press('KeyA', 'ф'), 'KeyA'],
  ])('%o reads as %s', (event, code) => {
    expect(eventKeyCode(event)).toBe(code);
  });
});

describe('matchShortcut', () => {
  const defaults = fillShortcutDefaults({});

  it('lets keypad 1 with Control stand for the Digit1 binding unless an action binds Numpad1 itself', () => {
    const keypad = press('Numpad1', '1', { ctrlKey: true });
    expect(matchShortcut(keypad, 'CommandOrControl+Digit1', false, { allSettings: defaults })).toBe(true);
    const withTwin = fillShortcutDefaults({ quick_say: { accelerator: 'CommandOrControl+Numpad1' } });
    expect(matchShortcut(keypad, 'CommandOrControl+Digit1', false, { allSettings: withTwin })).toBe(false);
    expect(matchShortcut(keypad, 'CommandOrControl+Numpad1', false, { allSettings: withTwin })).toBe(true);
  });

  it.each([
    ['a keypad binding with NumLock off', press('Numpad1', 'End', { ctrlKey: true }), 'CommandOrControl+Numpad1', false],
    ['keypad Decimal typing Delete', press('NumpadDecimal', 'Delete', { ctrlKey: true }), 'CommandOrControl+NumpadDecimal', false],
    ['keypad Decimal typing a point', press('NumpadDecimal', '.', { ctrlKey: true }), 'CommandOrControl+NumpadDecimal', true],
    ['keypad Enter on an Enter binding', press('NumpadEnter', 'Enter', { ctrlKey: true }), 'CommandOrControl+Enter', true],
    ['an Enter press on a NumpadEnter binding', press('Enter', 'Enter', { ctrlKey: true }), 'CommandOrControl+NumpadEnter', true],
    ['an extra modifier', press('Digit1', '1', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Digit1', false],
    ['a missing modifier', press('Digit1', '1'), 'CommandOrControl+Digit1', false],
    ['Meta where Control is bound', press('Digit1', '1', { metaKey: true }), 'CommandOrControl+Digit1', false],
    ['a bare Escape', press('Escape', 'Escape'), 'Escape', true],
    ['the keypad slash', press('NumpadDivide', '/', { ctrlKey: true }), 'CommandOrControl+Slash', true],
  ])('%s', (_what, event, binding, matches) => {
    expect(matchShortcut(event, binding, false, { allSettings: defaults })).toBe(matches);
  });

  it('reads CommandOrControl as Command on macOS', () => {
    expect(matchShortcut(press('Digit1', '1', { metaKey: true }), 'CommandOrControl+Digit1', true)).toBe(true);
    expect(matchShortcut(press('Digit1', '1', { ctrlKey: true }), 'CommandOrControl+Digit1', true)).toBe(false);
  });

  it('matches any key of a family and adds the accelerate modifier only while it is held', () => {
    const arrows = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];
    const options = { allowedKeys: arrows, accelerate: 'Shift' };
    expect(matchShortcut(press('ArrowLeft', 'ArrowLeft', { ctrlKey: true }), 'CommandOrControl+ArrowUp', false, options)).toBe(true);
    expect(matchShortcut(press('ArrowLeft', 'ArrowLeft', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+ArrowUp', false, options)).toBe(true);
    expect(matchShortcut(press('ArrowLeft', 'ArrowLeft', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+ArrowUp', false, { allowedKeys: arrows })).toBe(false);
    expect(matchShortcut(press('PageUp', 'PageUp', { ctrlKey: true }), 'CommandOrControl+ArrowUp', false, options)).toBe(false);
  });
});

describe('isAccelerateHeld', () => {
  it.each([
    ['Shift', { shiftKey: true }, true],
    ['Shift', { ctrlKey: true }, false],
    ['CommandOrControl', { ctrlKey: true }, true],
    ['Alt+Shift', { shiftKey: true }, false],
    ['KeyA', { shiftKey: true, ctrlKey: true, altKey: true }, false],
  ] as const)('%s with %o: %s', (binding, mods, held) => {
    expect(isAccelerateHeld(press('ArrowUp', 'ArrowUp', mods), binding, false)).toBe(held);
  });
});

describe('formatAccelerator', () => {
  it.each([
    ['CommandOrControl+Digit1', false, 'Ctrl + 1'],
    ['CommandOrControl+Digit1', true, 'Cmd + 1'],
    ['Alt+ArrowUp', false, 'Alt + ↑'],
    ['Alt+ArrowUp', true, 'Option + ↑'],
    ['Control+Shift+KeyK', false, 'Ctrl + Shift + K'],
    ['Command+PageDown', false, 'Cmd + Page Down'],
    ['CommandOrControl+Slash', false, 'Ctrl + /'],
    ['Escape', false, 'Esc'],
    ['Alt+F5', false, 'Alt + F5'],
  ] as const)('%s (macOS %s) reads %s', (accelerator, mac, shown) => {
    expect(formatAccelerator(accelerator, mac)).toBe(shown);
  });
});
