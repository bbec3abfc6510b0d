import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import { installFakeBridge, type FakeBridge } from '../../home/testing/fake-bridge';
import { acting, mountStrict, settle, waitFor } from '../../home/testing/render';
import { LocalizationProvider } from '../../shared/LocalizationProvider';
import { defaultShortcutSettings, type GlobalShortcutSettings, type GlobalShortcutsState, type ShortcutAction, type ShortcutStatus } from '../table';
import { SAVED_TOAST_ID, ShortcutSettingsSection } from './ShortcutSettingsSection';

const fine: ShortcutStatus = { active: true, error: null, accelerators: [], failed_accelerators: [], suspended: false };

function state(revision: number, changes: Partial<Record<ShortcutAction, string>> = {}, extra: Partial<GlobalShortcutsState> = {}): GlobalShortcutsState {
  const settings = defaultShortcutSettings();
  for (const [action, accelerator] of Object.entries(changes)) settings[action as ShortcutAction] = { accelerator };
  return { settings, toggle_overlay: fine, registrations: {}, revision, migration_warning: null, ...extra };
}

let bridge: FakeBridge;
let current: GlobalShortcutsState;
let unmount: () => Promise<void>;

const row = (action: ShortcutAction) => document.querySelector(`[data-shortcut-row="${action}"]`)!;
const recorder = (action: ShortcutAction) => row(action).querySelector<HTMLButtonElement>('button[data-shortcut-recorder]')!;
const rowStatus = (action: ShortcutAction) => row(action).querySelector('[data-row-status]')?.textContent ?? null;
const saveButton = () => document.querySelector<HTMLButtonElement>('button[data-save-shortcuts]')!;
const pageError = () => document.querySelector('[data-page-error]')?.textContent ?? null;
const savedTables = () => bridge.argsOf('set_global_shortcuts') as Array<{ settings: GlobalShortcutSettings; expectedRevision: number }>;

async function startRecording(action: ShortcutAction) {
  await acting(() => recorder(action).click());
  await waitFor(() => recorder(action).getAttribute('data-recording') === 'true', `recording on ${action}`);
  expect(recorder(action).hasAttribute('data-shortcut-capture')).toBe(true);
}
const keyOn = (action: ShortcutAction, type: 'keydown' | 'keyup', init: KeyboardEventInit) =>
  acting(() => recorder(action).dispatchEvent(new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init })));

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  current = state(1, { cancel_response: 'CommandOrControl+KeyQ' });
  bridge = installFakeBridge({ get_global_shortcuts: () => current });
  ({ unmount } = await mountStrict(
    <LocalizationProvider forcedLocale="ru">
      <ShortcutSettingsSection />
    </LocalizationProvider>,
  ));
  await waitFor(() => !recorder('quick_help').disabled, 'the table');
});

afterEach(async () => {
  toast.dismiss();
  await unmount();
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe('recording a shortcut', () => {
  it('records an arrow family by its first key and shows it with "стрелки"', async () => {
    await startRecording('move_window');
    expect(bridge.argsOf('set_shortcut_context').at(-1)).toMatchObject({ context: 'capture' });
    await keyOn('move_window', 'keydown', { key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true, shiftKey: true });
    expect(recorder('move_window').textContent).toBe('Ctrl + Shift + стрелки');
    expect(recorder('move_window').hasAttribute('data-shortcut-capture')).toBe(false);
    expect(rowStatus('move_window')).toBe('Изменение не сохранено');
    expect(bridge.argsOf('set_shortcut_context').at(-1)?.context).not.toBe('capture');
    bridge.replies.set('set_global_shortcuts', (args) => state(2, { move_window: (args.settings as GlobalShortcutSettings).move_window.accelerator }));
    await acting(() => saveButton().click());
    expect(savedTables()[0]?.settings.move_window.accelerator).toBe('CommandOrControl+Shift+ArrowUp');
    expect(savedTables()[0]?.expectedRevision).toBe(1);
  });

  it.each([
    ['Shift+A on a standard row', 'quick_help', { key: 'A', code: 'KeyA', shiftKey: true }, 'Добавьте Ctrl, Alt или Cmd и обычную клавишу.'],
    ['a letter on the move row', 'move_window', { key: 'a', code: 'KeyA', ctrlKey: true }, 'Добавьте стрелку к новому сочетанию.'],
    ['an arrow on the monitor row', 'change_monitor', { key: 'ArrowUp', code: 'ArrowUp', ctrlKey: true }, 'Добавьте Page Up или Page Down к новому сочетанию.'],
    ['a letter on the modifier row', 'accelerate_window', { key: 'a', code: 'KeyA' }, 'Нажмите Ctrl, Alt, Shift или Cmd.'],
  ] as const)('refuses %s with its message', async (_what, action, init, message) => {
    const before = recorder(action).textContent;
    await startRecording(action);
    await keyOn(action, 'keydown', init);
    expect(row(action).querySelector('[data-recorder-message]')?.textContent).toBe(message);
    expect(recorder(action).getAttribute('data-recording')).toBe('true');
    await keyOn(action, 'keydown', { key: 'Tab', code: 'Tab' });
    expect(recorder(action).textContent).toBe(before);
    expect(rowStatus(action)).toBeNull();
  });

  it('records Escape on the cancel row and only stops on another row', async () => {
    await startRecording('cancel_response');
    await acting(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', cancelable: true })));
    expect(recorder('cancel_response').textContent).toBe('Esc');
    expect(rowStatus('cancel_response')).toBe('Изменение не сохранено');

    await startRecording('quick_say');
    await keyOn('quick_say', 'keydown', { key: 'Escape', code: 'Escape' });
    expect(recorder('quick_say').getAttribute('data-recording')).toBe('false');
    expect(recorder('quick_say').textContent).toBe('Ctrl + 2');
  });

  it('takes a released Control as "CommandOrControl" on the modifier row', async () => {
    await startRecording('accelerate_window');
    await keyOn('accelerate_window', 'keydown', { key: 'Control', code: 'ControlLeft', ctrlKey: true });
    expect(row('accelerate_window').querySelector('[data-recorder-message]')).toBeNull();
    await keyOn('accelerate_window', 'keyup', { key: 'Control', code: 'ControlLeft' });
    expect(recorder('accelerate_window').textContent).toBe('Ctrl + сочетание');
    bridge.replies.set('set_global_shortcuts', () => state(2));
    await acting(() => saveButton().click());
    expect(savedTables()[0]?.settings.accelerate_window.accelerator).toBe('CommandOrControl');
  });

  it('names the button by what it does and stops when focus leaves', async () => {
    expect(recorder('quick_help').getAttribute('aria-label')).toBe('Помощь. Текущее сочетание Ctrl + 1. Нажмите, чтобы изменить');
    await startRecording('cancel_response');
    expect(recorder('cancel_response').getAttribute('aria-label')).toBe(
      'Выйти из поля вопроса или отменить ответ. Нажмите новое сочетание. Tab отменяет изменение',
    );
    await acting(() => recorder('cancel_response').blur());
    expect(recorder('cancel_response').getAttribute('data-recording')).toBe('false');
    expect(recorder('cancel_response').hasAttribute('data-shortcut-capture')).toBe(false);
  });

  it('does not record when the program refuses the capture context', async () => {
    bridge.replies.set('set_shortcut_context', (args) => {
      if (args.context === 'capture') throw 'shortcut_suspend_failed';
      return null;
    });
    await acting(() => recorder('quick_recap').click());
    await waitFor(() => row('quick_recap').querySelector('[data-recorder-message]'), 'the message');
    expect(row('quick_recap').querySelector('[data-recorder-message]')?.textContent).toBe('Не удалось выполнить действие. Повторите попытку.');
    expect(recorder('quick_recap').getAttribute('data-recording')).toBe('false');
    expect(recorder('quick_recap').hasAttribute('data-shortcut-capture')).toBe(false);
  });
});

describe('keys another action holds', () => {
  it.each([
    ['the keys of another row', 'quick_say', { key: '1', code: 'Digit1', ctrlKey: true }, 'Помощь'],
    ['a key of the move family', 'quick_recap', { key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true }, 'Переместить окно'],
    ['a key of the resize family with the accelerate modifier', 'quick_recap', { key: 'ArrowDown', code: 'ArrowDown', altKey: true, shiftKey: true }, 'Изменить размер'],
    ['a key of the monitor family', 'reset_window', { key: 'PageDown', code: 'PageDown', ctrlKey: true }, 'Перенести на другой монитор'],
  ] as const)('a row given %s names that action', async (_what, action, init, holder) => {
    await startRecording(action);
    await keyOn(action, 'keydown', init);
    expect(rowStatus(action)).toBe(`Это сочетание уже у действия «${holder}»`);
    expect(row(action).querySelector('[data-row-status]')?.getAttribute('role')).toBe('alert');
    // The row that holds the keys is unchanged and says nothing.
    expect(document.querySelectorAll('[data-row-status]')).toHaveLength(1);

    // Other keys: only the unsaved change is left.
    await startRecording(action);
    await keyOn(action, 'keydown', { key: 'F7', code: 'F7', ctrlKey: true, altKey: true });
    expect(rowStatus(action)).toBe('Изменение не сохранено');
  });

  it('two changed rows on the same keys name each other, and a move of the holder clears both', async () => {
    await startRecording('quick_help');
    await keyOn('quick_help', 'keydown', { key: 'k', code: 'KeyK', altKey: true });
    await startRecording('quick_say');
    await keyOn('quick_say', 'keydown', { key: 'k', code: 'KeyK', altKey: true });
    expect([rowStatus('quick_help'), rowStatus('quick_say')]).toEqual([
      'Это сочетание уже у действия «Что сказать?»',
      'Это сочетание уже у действия «Помощь»',
    ]);
    await startRecording('quick_help');
    await keyOn('quick_help', 'keydown', { key: 'j', code: 'KeyJ', altKey: true });
    expect([rowStatus('quick_help'), rowStatus('quick_say')]).toEqual(['Изменение не сохранено', 'Изменение не сохранено']);
  });
});

describe('saving', () => {
  async function recordHelp(code: string, key: string) {
    await startRecording('quick_help');
    await keyOn('quick_help', 'keydown', { key, code, ctrlKey: true });
  }

  it('shows a refusal with the bracketed shortcut and recovers the newest revision', async () => {
    await recordHelp('KeyH', 'h');
    bridge.replies.set('set_global_shortcuts', () => {
      throw 'shortcut_unavailable:quick_help:CommandOrControl+KeyH';
    });
    current = state(1, { cancel_response: 'CommandOrControl+KeyQ' });
    await acting(() => saveButton().click());
    expect(pageError()).toBe('Сочетание занято другим приложением (Ctrl + H)');
    expect(document.querySelector('[data-page-error]')?.getAttribute('role')).toBe('alert');
    // The failed save can be repeated unchanged.
    expect(saveButton().disabled).toBe(false);
    expect(recorder('quick_help').textContent).toBe('Ctrl + H');
  });

  it('after a stale refusal reloads and sends the new revision next time', async () => {
    await recordHelp('KeyH', 'h');
    bridge.replies.set('set_global_shortcuts', () => {
      throw 'shortcut_settings_changed';
    });
    current = state(5, { quick_say: 'Alt+KeyS' });
    await acting(() => saveButton().click());
    expect(pageError()).toBe('Настройки изменены в другом окне. Проверьте сочетания и сохраните снова.');
    // The unsaved change stays; the other window's change shows as differing.
    expect(recorder('quick_help').textContent).toBe('Ctrl + H');
    bridge.replies.set('set_global_shortcuts', (args) => ({ ...state(6), settings: args.settings }));
    await acting(() => saveButton().click());
    expect(savedTables().map((call) => call.expectedRevision)).toEqual([1, 5]);
    expect(pageError()).toBeNull();
    expect(toast.getToasts().map((shown) => shown.id)).toContain(SAVED_TOAST_ID);
  });

  it('does not report success while a saved binding fails to register', async () => {
    await recordHelp('KeyL', 'l');
    const failing: ShortcutStatus = { ...fine, active: false, error: 'shortcut_registration_failed' };
    bridge.replies.set('set_global_shortcuts', (args) => ({ ...state(2), settings: args.settings, registrations: { quick_help: failing } }));
    await acting(() => saveButton().click());
    expect(pageError()).toBeNull();
    expect(toast.getToasts()).toEqual([]);
    expect(rowStatus('quick_help')).toBe('Сочетание не работает. Выберите другое или сохраните ещё раз.');
  });

  it('treats a reply older than the known state as stale', async () => {
    await recordHelp('KeyJ', 'j');
    bridge.emit('shortcut-status-changed', state(4, { cancel_response: 'CommandOrControl+KeyQ' }));
    await settle();
    bridge.replies.set('set_global_shortcuts', () => state(3));
    current = state(4, { cancel_response: 'CommandOrControl+KeyQ' });
    await acting(() => saveButton().click());
    expect(pageError()).toBe('Настройки изменены в другом окне. Проверьте сочетания и сохраните снова.');
    expect(recorder('quick_help').textContent).toBe('Ctrl + J');
  });

  it.each([
    ['shortcut_duplicate', 'Сочетания клавиш должны отличаться'],
    ['settings file: disk full', 'Не удалось сохранить горячие клавиши.'],
    ['shortcut_registration_failed:toggle_overlay:CommandOrControl+Alt+Digit9', 'Сочетание не работает. Выберите другое или сохраните ещё раз. (Ctrl + Alt + 9)'],
  ])('words "%s" as "%s"', async (refusal, message) => {
    await recordHelp('KeyK', 'k');
    bridge.replies.set('set_global_shortcuts', () => {
      throw refusal;
    });
    await acting(() => saveButton().click());
    expect(pageError()).toBe(message);
  });
});

describe('the state from the program', () => {
  it('says so when the table cannot be read', async () => {
    await unmount();
    bridge.replies.set('get_global_shortcuts', () => {
      throw 'shortcut_runtime_unavailable';
    });
    ({ unmount } = await mountStrict(
      <LocalizationProvider forcedLocale="ru">
        <ShortcutSettingsSection />
      </LocalizationProvider>,
    ));
    await waitFor(() => pageError(), 'the error');
    expect(pageError()).toBe('Настройки не прочитались');
    expect(recorder('quick_help').disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
  });

  it('replaces a clean working copy and keeps a dirty one when another window changes the table', async () => {
    await acting(() => bridge.emit('shortcut-status-changed', state(2, { quick_say: 'Alt+KeyS', cancel_response: 'CommandOrControl+KeyQ' })));
    expect(recorder('quick_say').textContent).toBe('Alt + S');
    expect(rowStatus('quick_say')).toBeNull();

    await startRecording('quick_recap');
    await keyOn('quick_recap', 'keydown', { key: 'r', code: 'KeyR', altKey: true });
    await acting(() => bridge.emit('shortcut-status-changed', state(3, { quick_say: 'Alt+KeyT', cancel_response: 'CommandOrControl+KeyQ' })));
    expect(recorder('quick_recap').textContent).toBe('Alt + R');
    expect(recorder('quick_say').textContent).toBe('Alt + S');
    expect(rowStatus('quick_say')).toBe('Изменение не сохранено');
    expect(rowStatus('quick_recap')).toBe('Изменение не сохранено');
  });

  it('shows registration problems, the migration line and offers the defaults back', async () => {
    const failing: ShortcutStatus = { ...fine, active: false, error: 'shortcut_unavailable', failed_accelerators: ['CommandOrControl+Digit3', 'CommandOrControl+Numpad3'] };
    await acting(() =>
      bridge.emit(
        'shortcut-status-changed',
        state(2, { cancel_response: 'CommandOrControl+KeyQ' }, { registrations: { quick_questions: failing }, migration_warning: 'shortcut_duplicate' }),
      ),
    );
    expect(rowStatus('quick_questions')).toBe('Сочетание занято другим приложением (Ctrl + 3, Ctrl + Numpad3)');
    expect(document.querySelector('[data-migration-warning]')?.textContent).toBe('Сочетания клавиш должны отличаться (Ctrl + Enter). Ctrl + Enter');
    // A registration problem alone makes saving worth it.
    expect(saveButton().disabled).toBe(false);
    const restore = [...document.querySelectorAll('button')].find((button) => button.textContent === 'Вернуть стандартные');
    await acting(() => restore?.click());
    expect(recorder('cancel_response').textContent).toBe('Esc');
    expect(rowStatus('cancel_response')).toBe('Изменение не сохранено');
    expect([...document.querySelectorAll('button')].some((button) => button.textContent === 'Вернуть стандартные')).toBe(false);
  });
});
