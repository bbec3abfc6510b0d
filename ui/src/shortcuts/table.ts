// The twelve shortcut actions with their default bindings, in the order the
// program keeps them, and the records the program sends about them.

export const SHORTCUT_ACTIONS = [
  'toggle_overlay',
  'quick_help',
  'quick_say',
  'quick_questions',
  'quick_recap',
  'open_shortcuts',
  'cancel_response',
  'move_window',
  'resize_window',
  'accelerate_window',
  'change_monitor',
  'reset_window',
] as const;

export type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number];

export interface ShortcutBinding {
  accelerator: string;
}

export type GlobalShortcutSettings = Record<ShortcutAction, ShortcutBinding>;

export interface ShortcutStatus {
  active: boolean;
  error: string | null;
  accelerators: string[];
  failed_accelerators: string[];
  suspended: boolean;
}

export interface GlobalShortcutsState {
  settings: GlobalShortcutSettings;
  toggle_overlay: ShortcutStatus;
  registrations: Partial<Record<string, ShortcutStatus>>;
  revision: number;
  migration_warning: string | null;
}

export type ShortcutContext = 'normal' | 'editing' | 'modal' | 'capture';

const DEFAULT_ACCELERATORS: Record<ShortcutAction, string> = {
  toggle_overlay: 'CommandOrControl+Enter',
  quick_help: 'CommandOrControl+Digit1',
  quick_say: 'CommandOrControl+Digit2',
  quick_questions: 'CommandOrControl+Digit3',
  quick_recap: 'CommandOrControl+Digit4',
  open_shortcuts: 'CommandOrControl+Slash',
  cancel_response: 'Escape',
  move_window: 'CommandOrControl+ArrowUp',
  resize_window: 'Alt+ArrowUp',
  accelerate_window: 'Shift',
  change_monitor: 'CommandOrControl+PageUp',
  reset_window: 'CommandOrControl+Home',
};

export function defaultShortcutSettings(): GlobalShortcutSettings {
  const table = {} as GlobalShortcutSettings;
  for (const action of SHORTCUT_ACTIONS) table[action] = { accelerator: DEFAULT_ACCELERATORS[action] };
  return table;
}

export const DEFAULT_SHORTCUT_SETTINGS: Readonly<GlobalShortcutSettings> = Object.freeze(defaultShortcutSettings());

// Every action the table lacks (or holds without a usable accelerator) takes
// its own default; the result is in table order.
export function fillShortcutDefaults(table: unknown): GlobalShortcutSettings {
  const given = typeof table === 'object' && table !== null ? (table as Record<string, unknown>) : {};
  const filled = {} as GlobalShortcutSettings;
  for (const action of SHORTCUT_ACTIONS) {
    const binding = given[action];
    const accelerator =
      typeof binding === 'object' && binding !== null ? (binding as { accelerator?: unknown }).accelerator : undefined;
    filled[action] = { accelerator: typeof accelerator === 'string' ? accelerator : DEFAULT_ACCELERATORS[action] };
  }
  return filled;
}

// A state from the program with its table made whole.
export function withFilledDefaults(state: GlobalShortcutsState): GlobalShortcutsState {
  return { ...state, settings: fillShortcutDefaults(state?.settings) };
}

export function sameShortcutSettings(a: GlobalShortcutSettings, b: GlobalShortcutSettings): boolean {
  return JSON.stringify(fillShortcutDefaults(a)) === JSON.stringify(fillShortcutDefaults(b));
}
