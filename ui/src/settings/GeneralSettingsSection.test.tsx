import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { withDefaults, type QuickSettings } from '../shared/quick-settings';
import { currentThemePreference, setThemePreference } from '../shared/theme';
import { SettingsModalHost, closeSettingsModal, openSettingsModal, registerSettingsSection, registerSettingsSlot, setMeetingDetectorProbe } from '.';
import {
  byText,
  choose,
  click,
  deferred,
  installFakeBridge,
  removeFakeBridge,
  render,
  settle,
  waitFor,
  type FakeBridge,
  type Rendered,
} from './testing/fake-bridge';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

let bridge: FakeBridge;
let view: Rendered | undefined;
let stored: QuickSettings;

beforeEach(() => {
  bridge = installFakeBridge();
  stored = withDefaults({ ui_locale: 'ru', output_locale: 'ru', stt_language_hints: ['ru'] });
  bridge.on('get_quick_settings', () => stored);
  bridge.on('patch_quick_settings', (args) => {
    stored = { ...stored, ...(args.patch as object) };
    return stored;
  });
  bridge.on('get_app_version', () => '0.1.620');
  bridge.on('plugin:autostart|is_enabled', () => false);
  bridge.on('plugin:autostart|enable', () => null);
  bridge.on('plugin:autostart|disable', () => null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
});
afterEach(() => {
  closeSettingsModal();
  view?.unmount();
  view = undefined;
  removeFakeBridge();
  setMeetingDetectorProbe(() => Promise.resolve(false));
  vi.restoreAllMocks();
});

async function openDialog(): Promise<HTMLElement> {
  view = render(
    <LocalizationProvider>
      <SettingsModalHost />
    </LocalizationProvider>,
  );
  openSettingsModal();
  const dialog = await waitFor(() => document.querySelector<HTMLElement>('[role="dialog"]'), 'the dialog');
  await waitFor(() => dialog.textContent?.includes('Вы используете версию 0.1.620.'), 'the version');
  await settle();
  return dialog;
}

const switchNamed = (dialog: HTMLElement, title: string) => {
  const label = byText(dialog, 'p', title);
  return dialog.querySelector<HTMLButtonElement>(`[role="switch"][aria-labelledby="${label?.id}"]`);
};
const selectNamed = (dialog: HTMLElement, title: string) => {
  const label = byText(dialog, 'p', title);
  return dialog.querySelector<HTMLSelectElement>(`select[aria-labelledby="${label?.id}"]`);
};
const checked = (element: Element | null) => element?.getAttribute('aria-checked');

describe('the general settings section', () => {
  it('shows the cards in their order, with empty slots left out', async () => {
    const dialog = await openDialog();
    const titles = [...dialog.querySelectorAll('section h3')].map((h) => h.textContent);
    expect(titles).toEqual(['Приложение', 'Языки', 'Расширенные']);
    expect(byText(dialog, 'h2', 'Основные')).toBeDefined();
  });

  it('fills registered slots and sections', async () => {
    const forget = [
      registerSettingsSlot('audio', () => <section><h3>Звук</h3></section>),
      registerSettingsSlot('markdown-export', () => <section><h3>Сохранение встреч</h3></section>),
      registerSettingsSlot('stealth', ({ busy }) => <p data-testid="stealth">{String(busy)}</p>),
      registerSettingsSection({ id: 'shortcuts', title: 'Горячие клавиши', order: 1, component: () => <p>keys</p> }),
    ];
    try {
      const dialog = await openDialog();
      const titles = [...dialog.querySelectorAll('section h3')].map((h) => h.textContent);
      expect(titles).toEqual(['Приложение', 'Языки', 'Сохранение встреч', 'Звук', 'Расширенные']);
      expect(dialog.querySelector('[data-testid="stealth"]')?.textContent).toBe('false');
      await click(byText(dialog, 'nav button', 'Горячие клавиши'));
      expect(byText(dialog, 'p', 'keys')).toBeDefined();
    } finally {
      forget.forEach((stop) => stop());
    }
  });

  it.each([
    ['screenshots', 'Скриншоты экрана', 'screenshots_master', true],
    ['meeting suggestions', 'Подсказывать при начале встречи', 'meeting_start_suggestions', true],
  ] as const)('the %s switch saves at once and comes back when refused', async (_name, title, key, initial) => {
    setMeetingDetectorProbe(() => Promise.resolve(true));
    const dialog = await openDialog();
    const save = deferred<unknown>();
    bridge.on('patch_quick_settings', () => save.promise);
    await click(switchNamed(dialog, title));
    expect(checked(switchNamed(dialog, title))).toBe(String(!initial));
    expect(bridge.argsOf('patch_quick_settings')).toEqual([{ patch: { [key]: !initial } }]);
    save.reject('настройки заняты другой записью');
    await settle();
    expect(checked(switchNamed(dialog, title))).toBe(String(initial));
    expect(toast.error).toHaveBeenCalledWith('Настройка не сохранилась');
    expect(console.error).toHaveBeenCalledWith('patchQuickSettings:', 'настройки заняты другой записью');
  });

  it('a stored switch adopts the reply and says so', async () => {
    const dialog = await openDialog();
    await click(switchNamed(dialog, 'Скриншоты экрана'));
    await settle();
    expect(stored.screenshots_master).toBe(false);
    expect(checked(switchNamed(dialog, 'Скриншоты экрана'))).toBe('false');
    expect(toast.success).toHaveBeenCalledWith('Настройка сохранена', { id: 'qs-saved' });
  });

  it('shows the meeting-suggestion row only where the meeting detector runs', async () => {
    const dialog = await openDialog();
    expect(byText(dialog, 'p', 'Подсказывать при начале встречи')).toBeUndefined();
  });

  it('the answer language cannot be chosen before the settings are loaded', async () => {
    const read = deferred<unknown>();
    bridge.on('get_quick_settings', () => read.promise);
    view = render(
      <LocalizationProvider>
        <SettingsModalHost />
      </LocalizationProvider>,
    );
    read.resolve(stored); // the provider's own read
    openSettingsModal();
    const later = deferred<unknown>();
    bridge.on('get_quick_settings', () => later.promise);
    const dialog = await waitFor(() => document.querySelector<HTMLElement>('[role="dialog"]'), 'the dialog');
    const output = await waitFor(() => selectNamed(dialog, 'Язык ответов ассистента'), 'the answer language');
    expect(output.disabled).toBe(true);
    expect([...output.options].map((o) => o.textContent)).toEqual(['Загрузка']);
    later.resolve(withDefaults({ output_locale: 'de' }));
    await waitFor(() => !selectNamed(dialog, 'Язык ответов ассистента')?.disabled, 'the loaded settings');
    expect(selectNamed(dialog, 'Язык ответов ассистента')?.value).toBe('de');
  });

  it('a refused answer language comes back', async () => {
    const dialog = await openDialog();
    bridge.on('patch_quick_settings', () => {
      throw 'неизвестное поле или тип в патче настроек: output_locale';
    });
    await choose(selectNamed(dialog, 'Язык ответов ассистента'), 'fr');
    await settle();
    expect(selectNamed(dialog, 'Язык ответов ассистента')?.value).toBe('ru');
    expect(toast.error).toHaveBeenCalledWith('Настройка не сохранилась');
  });

  it('the UI language goes through the locale provider and re-renders the dialog', async () => {
    const dialog = await openDialog();
    await choose(selectNamed(dialog, 'Язык интерфейса'), 'de');
    await waitFor(() => byText(dialog, 'h2', 'Allgemein'), 'German texts');
    expect(bridge.argsOf('patch_quick_settings')[0]).toEqual({
      patch: { ui_locale: 'de', ui_locale_initialized: true, ui_locale_pending_sync: false },
    });
    // Said in the language just chosen.
    await waitFor(() => vi.mocked(toast.success).mock.calls.length > 0, 'the toast');
    expect(toast.success).toHaveBeenCalledWith('Einstellung gespeichert', { id: 'qs-saved' });
  });

  it('a failed load says so and can be retried', async () => {
    let failing = true;
    bridge.on('get_quick_settings', () => {
      if (failing) throw 'файл настроек повреждён: x';
      return stored;
    });
    view = render(
      <LocalizationProvider>
        <SettingsModalHost />
      </LocalizationProvider>,
    );
    openSettingsModal();
    const alert = await waitFor(() => document.querySelector<HTMLElement>('[role="dialog"] [role="alert"]'), 'the alert');
    // The provider could not read the settings either, so the page is in English.
    expect(alert.textContent).toContain('Settings could not be read');
    expect(toast.error).toHaveBeenCalledWith('Settings could not be read');
    failing = false;
    await click(byText(alert, 'button', 'Try again'));
    await waitFor(() => document.querySelector('[role="dialog"] [role="alert"]') === null, 'the alert to go');
  });

  it('a refused theme comes back in the theme store', async () => {
    setThemePreference('light');
    const dialog = await openDialog();
    bridge.on('patch_quick_settings', () => {
      throw 'настройки заняты другой записью';
    });
    await choose(selectNamed(dialog, 'Тема'), 'dark');
    await settle();
    expect(currentThemePreference()).toBe('light');
    expect(selectNamed(dialog, 'Тема')?.value).toBe('light');
    expect(toast.error).toHaveBeenCalledWith('Тема не сохранилась');
  });

  it('follows settings saved in another window', async () => {
    const dialog = await openDialog();
    stored = { ...stored, screenshots_master: false };
    bridge.fire('quick-settings-changed', stored);
    await waitFor(() => checked(switchNamed(dialog, 'Скриншоты экрана')) === 'false', 'the new value');
  });
});

describe('the transcript-language checklist', () => {
  const openList = async (dialog: HTMLElement) => {
    const label = byText(dialog, 'p', 'Язык распознавания');
    await click(dialog.querySelector(`button[aria-labelledby="${label?.id}"]`));
    return dialog.querySelector<HTMLElement>('[role="listbox"]')!;
  };
  const box = (list: HTMLElement, code: string) =>
    [...list.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].find(
      (input) => input.closest('label')?.querySelector(`[lang="${code}"]`) !== null,
    );

  it('locks the last language and appends checked ones at the end', async () => {
    const dialog = await openDialog();
    const list = await openList(dialog);
    expect(list.querySelectorAll('input')).toHaveLength(60);
    expect(box(list, 'ru')?.disabled).toBe(true);
    await click(box(list, 'de'));
    await settle();
    expect(stored.stt_language_hints).toEqual(['ru', 'de']);
    expect(box(list, 'ru')?.disabled).toBe(false);
    expect(dialog.textContent).toContain('Выбрано: 2');
    await click(box(list, 'ru'));
    await settle();
    expect(stored.stt_language_hints).toEqual(['de']);
    expect(box(list, 'de')?.disabled).toBe(true);
    expect(dialog.querySelector('[role="listbox"]')).not.toBeNull();
  });

  it('a refused change brings back the previous list', async () => {
    const dialog = await openDialog();
    const list = await openList(dialog);
    bridge.on('patch_quick_settings', () => {
      throw 'языки транскрипта содержат неподдерживаемое значение';
    });
    await click(box(list, 'en'));
    await settle();
    expect(box(list, 'en')?.checked).toBe(false);
    expect(box(list, 'ru')?.disabled).toBe(true);
    expect(toast.error).toHaveBeenCalledWith('Настройка не сохранилась');
  });
});

describe('autostart', () => {
  it('shows the change at once and stays where it was when the plugin refuses', async () => {
    const dialog = await openDialog();
    const answer = deferred<unknown>();
    bridge.on('plugin:autostart|enable', () => answer.promise);
    await click(switchNamed(dialog, 'Автозапуск'));
    expect(checked(switchNamed(dialog, 'Автозапуск'))).toBe('true');
    expect(switchNamed(dialog, 'Автозапуск')?.disabled).toBe(true);
    answer.reject('autostart: Permission denied');
    await settle();
    expect(checked(switchNamed(dialog, 'Автозапуск'))).toBe('false');
    expect(switchNamed(dialog, 'Автозапуск')?.disabled).toBe(false);
    expect(toast.error).toHaveBeenCalledWith('Не удалось выполнить действие. Повторите попытку.');
  });

  it('turns off through the plugin', async () => {
    bridge.on('plugin:autostart|is_enabled', () => true);
    const dialog = await openDialog();
    expect(checked(switchNamed(dialog, 'Автозапуск'))).toBe('true');
    await click(switchNamed(dialog, 'Автозапуск'));
    await settle();
    expect(bridge.argsOf('plugin:autostart|disable')).toHaveLength(1);
    expect(checked(switchNamed(dialog, 'Автозапуск'))).toBe('false');
    expect(toast.success).toHaveBeenCalledWith('Настройка сохранена', { id: 'qs-saved' });
  });

  it('an unreadable state is reported', async () => {
    bridge.on('plugin:autostart|is_enabled', () => {
      throw 'autostart: Input/output error';
    });
    await openDialog();
    expect(toast.error).toHaveBeenCalledWith('Не удалось прочитать автозапуск');
  });
});

describe('the dialog', () => {
  it('closes with Escape', async () => {
    await openDialog();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});
