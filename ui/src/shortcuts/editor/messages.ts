// The editor's sentences for the program's refusals and registration
// problems, and the line of a table the program had to migrate.
import { errorMessage } from '../../shared/errors';
import { formatAccelerator } from '../keys';
import type { GlobalShortcutsState, ShortcutAction, ShortcutStatus } from '../table';

export type Translate = (text: string) => string;

// First match in this order wins.
export const SAVE_CODE_MESSAGES: ReadonlyArray<readonly [string, string]> = [
  ['shortcut_invalid', 'Некорректное сочетание клавиш'],
  ['shortcut_modifier_required', 'Сочетание должно содержать Ctrl, Alt или Cmd'],
  ['shortcut_accelerator_modifier_invalid', 'Для ускорения выберите Ctrl, Alt, Shift или Cmd'],
  ['shortcut_duplicate', 'Сочетания клавиш должны отличаться'],
  ['shortcut_direction_required', 'Для управления окном используйте указанную клавишу направления'],
  ['shortcut_accelerator_conflict', 'Модификатор ускорения уже входит в сочетание управления окном'],
  ['shortcut_unavailable', 'Сочетание занято другим приложением'],
  ['shortcut_registration_failed', 'Сочетание не работает. Выберите другое или сохраните ещё раз.'],
  ['shortcut_settings_changed', 'Настройки изменены в другом окне. Проверьте сочетания и сохраните снова.'],
  ['shortcut_restore_failed', 'Не удалось применить сочетание. Сохраните ещё раз или выберите другое.'],
];

export const SAVE_FAILED = 'Не удалось сохранить горячие клавиши.';
export const SAVED = 'Горячие клавиши сохранены';
export const NOT_WORKING = 'Сочетание не работает. Выберите другое или сохраните ещё раз.';
export const UNSAVED_CHANGE = 'Изменение не сохранено';
export const SETTINGS_UNREAD = 'Настройки не прочитались';
export const SETTINGS_CHANGED_CODE = 'shortcut_settings_changed';

const messageOfCode = (code: string): string | undefined => SAVE_CODE_MESSAGES.find(([known]) => known === code)?.[1];

// "code:action:hotkey" refusals name the combination that was refused.
export function saveErrorMessage(error: unknown, mac: boolean, t: Translate): string {
  const text = errorMessage(error) ?? String(error);
  const message = SAVE_CODE_MESSAGES.find(([code]) => text.includes(code))?.[1] ?? SAVE_FAILED;
  const parts = text.split(':');
  if (text.startsWith('shortcut_') && parts.length >= 3) {
    return `${t(message)} (${formatAccelerator(parts.slice(2).join(':'), mac)})`;
  }
  return t(message);
}

export function migrationWarningLine(state: GlobalShortcutsState, mac: boolean, t: Translate): string | null {
  const warning = state.migration_warning;
  if (warning === null || warning === undefined || warning === '') return null;
  if (warning === 'shortcut_duplicate') {
    return `${t('Сочетания клавиш должны отличаться')} (Ctrl + Enter). ${formatAccelerator(state.settings.toggle_overlay.accelerator, mac)}`;
  }
  if (warning === 'shortcut_migration_save_failed') return t(SAVE_FAILED);
  return t('Некоторые сочетания обновлены. Проверьте настройки.');
}

export function statusOf(state: GlobalShortcutsState, action: ShortcutAction): ShortcutStatus | undefined {
  const entry = state.registrations?.[action];
  if (action === 'toggle_overlay' && !entry?.error && state.toggle_overlay?.error) return state.toggle_overlay;
  return entry;
}

export function hasRegistrationError(state: GlobalShortcutsState): boolean {
  return Boolean(state.toggle_overlay?.error) || Object.values(state.registrations ?? {}).some((entry) => Boolean(entry?.error));
}

// The problem a saved row has with its registration, if any.
export function registrationProblem(status: ShortcutStatus | undefined, mac: boolean, t: Translate): string | null {
  if (!status?.error) return null;
  const message = status.error === 'shortcut_unavailable' || status.error === 'shortcut_restore_failed' ? messageOfCode(status.error)! : NOT_WORKING;
  const failed = status.failed_accelerators ?? [];
  if (failed.length === 0) return t(message);
  return `${t(message)} (${failed.map((accelerator) => formatAccelerator(accelerator, mac)).join(', ')})`;
}
