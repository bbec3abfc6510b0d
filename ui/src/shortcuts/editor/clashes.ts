// Which rows of a shortcut table claim the same key press, as the program
// counts them when it refuses a table with "shortcut_duplicate": a family
// row claims every key of its family, with and without the accelerate
// modifier.
import { acceleratorTokens, modifierSet } from '../keys';
import { SHORTCUT_ACTIONS, type GlobalShortcutSettings, type ShortcutAction } from '../table';
import { ARROW_KEYS, PAGE_KEYS } from './recorder-keys';

function press(modifiers: string, key: string): string {
  return `${modifiers}|${(key === 'NumpadEnter' ? 'Enter' : key).toUpperCase()}`;
}

function modifierKey(accelerator: string, mac: boolean): string {
  const set = modifierSet(accelerator, mac);
  return `${set.alt ? 'A' : ''}${set.ctrl ? 'C' : ''}${set.meta ? 'M' : ''}${set.shift ? 'S' : ''}`;
}

function withModifiers(accelerator: string, extra: string, mac: boolean): string {
  const tokens = [...acceleratorTokens(accelerator).slice(0, -1), ...acceleratorTokens(extra)];
  return modifierKey(`${tokens.join('+')}+X`, mac);
}

// The presses one row claims; the modifier row claims none of its own.
function pressesOf(settings: GlobalShortcutSettings, action: ShortcutAction, mac: boolean): string[] {
  const accelerator = settings[action].accelerator;
  const key = acceleratorTokens(accelerator).at(-1);
  if (key === undefined || action === 'accelerate_window') return [];
  const plain = modifierKey(accelerator, mac);
  if (action === 'move_window' || action === 'resize_window') {
    const accelerated = withModifiers(accelerator, settings.accelerate_window.accelerator, mac);
    // Accelerated presses equal to the plain ones are the program's other refusal.
    const modifiers = accelerated === plain ? [plain] : [plain, accelerated];
    return modifiers.flatMap((set) => ARROW_KEYS.map((arrow) => press(set, arrow)));
  }
  if (action === 'change_monitor') return PAGE_KEYS.map((page) => press(plain, page));
  return [press(plain, key)];
}

// For each row that shares a press with another row, the first such row in
// table order.
export function shortcutClashes(settings: GlobalShortcutSettings, mac: boolean): Partial<Record<ShortcutAction, ShortcutAction>> {
  const claims = SHORTCUT_ACTIONS.map((action) => ({ action, presses: new Set(pressesOf(settings, action, mac)) }));
  const clashes: Partial<Record<ShortcutAction, ShortcutAction>> = {};
  for (const row of claims) {
    const other = claims.find((candidate) => candidate.action !== row.action && [...row.presses].some((one) => candidate.presses.has(one)));
    if (other !== undefined) clashes[row.action] = other.action;
  }
  return clashes;
}
