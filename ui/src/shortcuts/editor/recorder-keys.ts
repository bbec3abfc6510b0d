// Turning a key press on a shortcut recorder into an accelerator text, and
// how each kind of row shows its binding.
import { acceleratorTokens, eventKeyCode, formatAccelerator, formatToken } from '../keys';

export type RecorderKind = 'standard' | 'cancel' | 'arrows' | 'modifier' | 'pages';

export const ARROW_KEYS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];
export const PAGE_KEYS = ['PageUp', 'PageDown'];
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta']);

const ACCEPTED = new Set([
  'Space', 'Backquote', 'Backslash', 'BracketLeft', 'BracketRight', 'Comma', 'Equal', 'Minus', 'Period', 'Quote',
  'Semicolon', 'Slash', 'Enter', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'Delete', 'Escape', 'Tab',
  ...ARROW_KEYS,
  ...Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`),
  ...Array.from({ length: 10 }, (_, i) => `Digit${i}`),
  ...Array.from({ length: 24 }, (_, i) => `F${i + 1}`),
]);

export type RecorderKeyEvent = Pick<KeyboardEvent, 'key' | 'code' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey'>;

export const isModifierKey = (event: Pick<KeyboardEvent, 'key'>): boolean => MODIFIER_KEYS.has(event.key);

export function acceleratorFromEvent(event: RecorderKeyEvent, mac: boolean): string | null {
  if (isModifierKey(event)) return null;
  const raw = eventKeyCode(event);
  const code = raw === 'NumpadEnter' ? 'Enter' : raw;
  if (!ACCEPTED.has(code)) return null;
  const primary = mac ? event.metaKey : event.ctrlKey;
  const other = mac ? event.ctrlKey : event.metaKey;
  // Shift alone does not make a global shortcut.
  if (!primary && !event.altKey && !other) return null;
  const tokens: string[] = [];
  if (primary) tokens.push('CommandOrControl');
  if (mac && event.ctrlKey) tokens.push('Control');
  if (!mac && event.metaKey) tokens.push('Command');
  if (event.altKey) tokens.push('Alt');
  if (event.shiftKey) tokens.push('Shift');
  return [...tokens, code].join('+');
}

// The modifier row takes the modifier that was let go.
export function modifierTokenOf(key: string, mac: boolean): string | null {
  if (key === 'Meta') return mac ? 'CommandOrControl' : 'Command';
  if (key === 'Control') return mac ? 'Control' : 'CommandOrControl';
  if (key === 'Alt') return 'Alt';
  if (key === 'Shift') return 'Shift';
  return null;
}

// A family row stores its binding by the family's first key.
export function familyBinding(accelerator: string, kind: RecorderKind): string {
  const tokens = acceleratorTokens(accelerator);
  const key = tokens.at(-1);
  if (kind === 'arrows' && key !== undefined && ARROW_KEYS.includes(key)) tokens[tokens.length - 1] = 'ArrowUp';
  if (kind === 'pages' && key !== undefined && PAGE_KEYS.includes(key)) tokens[tokens.length - 1] = 'PageUp';
  return tokens.join('+');
}

function modifiersShown(accelerator: string, mac: boolean): string[] {
  return acceleratorTokens(accelerator)
    .slice(0, -1)
    .map((token) => formatToken(token, mac));
}

export function bindingText(accelerator: string, kind: RecorderKind, mac: boolean, t: (text: string) => string): string {
  switch (kind) {
    case 'arrows':
      return [...modifiersShown(accelerator, mac), t('стрелки')].join(' + ');
    case 'pages':
      return [...modifiersShown(accelerator, mac), 'Page Up / Page Down'].join(' + ');
    case 'modifier':
      return [formatAccelerator(accelerator, mac), t('сочетание')].join(' + ');
    default:
      return formatAccelerator(accelerator, mac);
  }
}
