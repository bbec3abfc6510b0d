// Key events against accelerator texts: which modifiers a binding holds,
// whether a key press matches it, and how a binding reads on screen.
import type { GlobalShortcutSettings } from './table';

export interface ModifierSet {
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
}

// The part of a keyboard event the matching reads.
export type ShortcutKeyEvent = Pick<KeyboardEvent, 'key' | 'code' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey'>;

export function isMacPlatform(): boolean {
  if (typeof navigator === 'undefined') return false;
  return /Mac|iPhone|iPad/.test(navigator.platform ?? '');
}

export function acceleratorTokens(accelerator: string): string[] {
  return accelerator
    .split('+')
    .map((token) => token.trim())
    .filter((token) => token !== '');
}

export function modifierSet(accelerator: string, mac: boolean): ModifierSet {
  const tokens = new Set(acceleratorTokens(accelerator));
  const either = tokens.has('CommandOrControl');
  return {
    alt: tokens.has('Alt'),
    ctrl: tokens.has('Control') || (either && !mac),
    meta: tokens.has('Command') || (either && mac),
    shift: tokens.has('Shift'),
  };
}

function keyToken(accelerator: string): string {
  const key = acceleratorTokens(accelerator).at(-1) ?? '';
  return key === 'NumpadEnter' ? 'Enter' : key;
}

const KEYPAD_DIGIT = /^Numpad([0-9])$/;

// The key code a press is matched by: keypad digits and "/" count as their
// main-keyboard twins, other keypad keys by what they typed.
export function eventKeyCode(event: Pick<KeyboardEvent, 'key' | 'code'>): string {
  const digit = KEYPAD_DIGIT.exec(event.code);
  if (digit !== null && event.key === digit[1]) return `Digit${digit[1]}`;
  if (event.code === 'NumpadDivide') return 'Slash';
  if (event.code.startsWith('Numpad')) return event.key;
  return event.code;
}

const MODIFIER_ORDER = ['alt', 'ctrl', 'meta', 'shift'] as const;
const EVENT_FLAG = { alt: 'altKey', ctrl: 'ctrlKey', meta: 'metaKey', shift: 'shiftKey' } as const;

export function isAccelerateHeld(event: ShortcutKeyEvent, accelerate: string, mac: boolean): boolean {
  const set = modifierSet(accelerate, mac);
  const first = MODIFIER_ORDER.find((modifier) => set[modifier]);
  return first === undefined ? false : event[EVENT_FLAG[first]];
}

export interface MatchOptions {
  // The keys of a family binding (arrows, pages), any of which may stand
  // in for the binding's own key.
  allowedKeys?: readonly string[];
  accelerate?: string;
  allSettings?: GlobalShortcutSettings;
}

export function matchShortcut(event: ShortcutKeyEvent, binding: string, mac: boolean, options: MatchOptions = {}): boolean {
  const key = keyToken(binding);
  if (key === '') return false;
  // An explicit keypad binding wins over the main-keyboard binding it would
  // otherwise share the press with.
  if (options.allSettings !== undefined && event.code.startsWith('Numpad') && key !== event.code) {
    const twin = Object.values(options.allSettings).some(
      (other) => other.accelerator !== binding && keyToken(other.accelerator) === event.code && matchShortcut(event, other.accelerator, mac),
    );
    if (twin) return false;
  }
  // With NumLock off the keypad types navigation keys instead of digits.
  const keypadDigit = KEYPAD_DIGIT.exec(key);
  if (keypadDigit !== null && event.key !== keypadDigit[1]) return false;
  if (key === 'NumpadDecimal' && event.key === 'Delete') return false;

  const code = key.startsWith('Numpad') ? event.code : eventKeyCode(event);
  if (options.allowedKeys !== undefined ? !options.allowedKeys.includes(code) : code !== key) return false;

  const wanted = modifierSet(binding, mac);
  const accelerated =
    options.accelerate !== undefined && isAccelerateHeld(event, options.accelerate, mac) ? modifierSet(options.accelerate, mac) : null;
  return MODIFIER_ORDER.every((modifier) => event[EVENT_FLAG[modifier]] === (wanted[modifier] || (accelerated?.[modifier] ?? false)));
}

const SHOWN: Record<string, string> = {
  Command: 'Cmd',
  Control: 'Ctrl',
  Shift: 'Shift',
  ArrowLeft: '←',
  ArrowRight: '→',
  ArrowUp: '↑',
  ArrowDown: '↓',
  PageUp: 'Page Up',
  PageDown: 'Page Down',
  Escape: 'Esc',
  Slash: '/',
};

export function formatToken(token: string, mac: boolean): string {
  if (token === 'CommandOrControl') return mac ? 'Cmd' : 'Ctrl';
  if (token === 'Alt') return mac ? 'Option' : 'Alt';
  return SHOWN[token] ?? token.replace(/^(Key|Digit)/, '');
}

export function formatAccelerator(accelerator: string, mac: boolean): string {
  return acceleratorTokens(accelerator)
    .map((token) => formatToken(token, mac))
    .join(' + ');
}
