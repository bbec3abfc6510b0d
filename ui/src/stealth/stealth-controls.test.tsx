import { act, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeSettingsModal, openSettingsModal, SettingsModalHost } from '../settings';
import { byText, click, deferred, installFakeBridge, removeFakeBridge, render, settle, waitFor, type FakeBridge, type Rendered } from '../settings/testing/fake-bridge';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { forgetPlatformFacts } from '../shared/platform';
import { forgetLastKnownStealthMode, HomeStealthSwitch } from './HomeStealthSwitch';
import { OverlayStealthRow, useOverlayStealth } from './OverlayStealthRow';
import { registerStealthSettings } from './settings-row';
import { StealthSettingsRow } from './StealthSettingsRow';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() }, Toaster: () => null }));

let bridge: FakeBridge;
let view: Rendered | undefined;
let mode: boolean;

beforeEach(() => {
  bridge = installFakeBridge();
  mode = false;
  bridge.on('get_stealth_mode', () => mode);
  bridge.on('set_stealth_mode', (args) => {
    mode = args.enabled as boolean;
    queueMicrotask(() => bridge.fire('stealth-changed', mode));
    return null;
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  forgetLastKnownStealthMode();
  forgetPlatformFacts();
});

afterEach(() => {
  closeSettingsModal();
  view?.unmount();
  view = undefined;
  removeFakeBridge();
  vi.restoreAllMocks();
});

const mount = async (tree: ReactNode) => {
  view = render(<LocalizationProvider forcedLocale="ru">{tree}</LocalizationProvider>);
  await settle();
};
const switchIn = (root: ParentNode = document) => root.querySelector<HTMLButtonElement>('[role="switch"]');
const shown = (root: ParentNode = document) => switchIn(root)?.getAttribute('aria-checked');
// A set_stealth_mode that answers only when told.
const pendingSet = () => {
  const reply = deferred<unknown>();
  bridge.on('set_stealth_mode', () => reply.promise);
  return reply;
};

describe('the home title bar switch', () => {
  it('starts on, then shows what the program says and follows its event', async () => {
    const read = deferred<boolean>();
    bridge.on('get_stealth_mode', () => read.promise);
    await mount(<HomeStealthSwitch />);
    expect(shown()).toBe('true');
    expect(switchIn()?.getAttribute('aria-label')).toBe('Невидимка: Скрыть приложение от демонстрации экрана');
    expect(switchIn()?.title).toBe('Скрыть приложение от демонстрации экрана. Не видно в Zoom, Teams, Meet и на записи');
    read.resolve(false);
    await settle();
    expect(shown()).toBe('false');
    await act(async () => bridge.fire('stealth-changed', true));
    expect(shown()).toBe('true');
  });

  it('asks again when the window gains focus or the page becomes visible', async () => {
    await mount(<HomeStealthSwitch />);
    expect(bridge.argsOf('get_stealth_mode')).toHaveLength(1);
    mode = true;
    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(shown()).toBe('true');
    mode = false;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    await settle();
    expect(shown()).toBe('false');
    expect(bridge.argsOf('get_stealth_mode')).toHaveLength(3);
  });

  it('a new bar starts from the last mode the page knew', async () => {
    await mount(<HomeStealthSwitch />);
    expect(shown()).toBe('false');
    view?.unmount();
    bridge.on('get_stealth_mode', () => new Promise(() => {}));
    await mount(<HomeStealthSwitch />);
    expect(shown()).toBe('false');
  });

  it('a refused switch comes back with the toast, and the next bar starts from the old mode', async () => {
    await mount(<HomeStealthSwitch />);
    const reply = pendingSet();
    await click(switchIn());
    expect(shown()).toBe('true');
    // Clicks wait for the change in flight.
    await click(switchIn());
    expect(bridge.argsOf('set_stealth_mode')).toEqual([{ enabled: true }]);
    reply.reject('protection UI worker disconnected');
    await settle();
    expect(shown()).toBe('false');
    expect(toast.error).toHaveBeenCalledWith('Не удалось переключить режим «Невидимка»');
    expect(console.error).toHaveBeenCalledWith('[home] set_stealth_mode:', 'protection UI worker disconnected');

    view?.unmount();
    bridge.on('get_stealth_mode', () => new Promise(() => {}));
    await mount(<HomeStealthSwitch />);
    expect(shown()).toBe('false');
  });

  it('a refusal leaves alone a mode that another window set meanwhile, even the same one', async () => {
    mode = true;
    await mount(<HomeStealthSwitch />);
    const reply = pendingSet();
    await click(switchIn());
    expect(shown()).toBe('false');
    // The program took "off" from another window before refusing this request.
    await act(async () => bridge.fire('stealth-changed', false));
    reply.reject('refused');
    await settle();
    expect(shown()).toBe('false');
    expect(toast.error).toHaveBeenCalledWith('Не удалось переключить режим «Невидимка»');

    view?.unmount();
    bridge.on('get_stealth_mode', () => new Promise(() => {}));
    await mount(<HomeStealthSwitch />);
    expect(shown()).toBe('false');
  });
});

function SettingsRowWithBusy() {
  const [busy, setBusy] = useState(false);
  return (
    <>
      <StealthSettingsRow busy={busy} setBusy={setBusy} />
      <p data-busy>{String(busy)}</p>
    </>
  );
}

describe('the settings row', () => {
  it('says which mode is on and follows the event', async () => {
    await mount(<SettingsRowWithBusy />);
    expect(shown()).toBe('false');
    expect(document.body.textContent).toContain('Сейчас ассистент виден при демонстрации экрана.');
    await act(async () => bridge.fire('stealth-changed', true));
    expect(shown()).toBe('true');
    expect(document.body.textContent).toContain('Сейчас ассистент не виден при записи и демонстрации экрана.');
  });

  it('a failed read keeps the mode on and says so', async () => {
    bridge.on('get_stealth_mode', () => {
      throw 'shortcut_runtime_unavailable';
    });
    await mount(<SettingsRowWithBusy />);
    expect(shown()).toBe('true');
    expect(console.error).toHaveBeenCalledWith('getStealthMode:', 'shortcut_runtime_unavailable');
    expect(toast.error).toHaveBeenCalledWith('Не удалось узнать, включён ли режим «Невидимка»');
  });

  it('holds the shared busy flag while the change runs, and confirms it', async () => {
    await mount(<SettingsRowWithBusy />);
    const reply = pendingSet();
    await click(switchIn());
    expect([shown(), switchIn()?.disabled, document.querySelector('[data-busy]')?.textContent]).toEqual(['true', true, 'true']);
    reply.resolve(null);
    await settle();
    expect([shown(), switchIn()?.disabled, document.querySelector('[data-busy]')?.textContent]).toEqual(['true', false, 'false']);
    expect(toast.success).toHaveBeenCalledWith('Настройка сохранена', { id: 'qs-saved' });
  });

  it('a refused change comes back with the toast', async () => {
    await mount(<SettingsRowWithBusy />);
    const reply = pendingSet();
    await click(switchIn());
    reply.reject('apply failed');
    await settle();
    expect(shown()).toBe('false');
    expect(toast.error).toHaveBeenCalledWith('Не удалось выполнить действие. Повторите попытку.');
  });

  it('sits first in "Расширенные" and disables the autostart switch while it changes', async () => {
    bridge.on('get_quick_settings', () => ({ ui_locale: 'ru' }));
    bridge.on('get_app_version', () => '1.0.0');
    bridge.on('plugin:autostart|is_enabled', () => false);
    registerStealthSettings();
    view = render(
      <LocalizationProvider forcedLocale="ru">
        <SettingsModalHost />
      </LocalizationProvider>,
    );
    openSettingsModal();
    const card = await waitFor(
      () => [...document.querySelectorAll('section')].find((section) => section.querySelector('h3')?.textContent === 'Расширенные'),
      'the advanced card',
    );
    await settle();
    const firstRowTitle = card.querySelector('p[id]');
    expect(firstRowTitle?.textContent).toBe('Невидимка');
    const stealthSwitch = card.querySelector<HTMLButtonElement>(`[role="switch"][aria-labelledby="${firstRowTitle?.id}"]`);
    const autostartSwitch = card.querySelector<HTMLButtonElement>(
      `[role="switch"][aria-labelledby="${byText(card, 'p', 'Автозапуск')?.id}"]`,
    );
    const reply = pendingSet();
    await click(stealthSwitch);
    expect([stealthSwitch?.disabled, autostartSwitch?.disabled]).toEqual([true, true]);
    reply.resolve(null);
    await settle();
    expect([stealthSwitch?.disabled, autostartSwitch?.disabled]).toEqual([false, false]);
  });
});

function OverlayRow({ busy = false }: { busy?: boolean }) {
  const stealth = useOverlayStealth();
  return <OverlayStealthRow stealth={stealth} busy={busy} />;
}

describe("the overlay's quick-settings row", () => {
  it('shows the mode read at mount, with its help and description', async () => {
    await mount(<OverlayRow />);
    expect(shown()).toBe('false');
    const row = document.querySelector<HTMLElement>('[data-switch-row="stealth"]');
    expect(row?.title).toContain('Скрывается из панели задач снизу и из Диспетчера задач во вкладке «Приложения».');
    expect(row?.textContent).toContain('Скрыть на демонстрации экрана');
    expect(switchIn()?.getAttribute('aria-label')).toBe('Невидимка');
  });

  it('a failed read assumes on', async () => {
    bridge.on('get_stealth_mode', () => {
      throw 'gone';
    });
    await mount(<OverlayRow />);
    expect(shown()).toBe('true');
    expect(console.warn).toHaveBeenCalledWith('[overlay] getStealthMode failed:', 'gone');
  });

  it('a refused change comes back, unless the user has already switched back', async () => {
    await mount(<OverlayRow />);
    const first = pendingSet();
    await click(switchIn());
    expect(shown()).toBe('true');
    const second = pendingSet();
    await click(switchIn());
    expect(shown()).toBe('false');
    first.reject('refused');
    await settle();
    expect(shown()).toBe('false');
    second.reject('refused');
    await settle();
    expect(shown()).toBe('true');
    expect(console.warn).toHaveBeenCalledWith('setStealthMode failed', 'refused');
  });

  it('while the overlay is busy the switch waits and the row still switches', async () => {
    await mount(<OverlayRow busy />);
    expect(switchIn()?.disabled).toBe(true);
    await click(document.querySelector('[data-switch-row="stealth"]'));
    await settle();
    expect(bridge.argsOf('set_stealth_mode')).toEqual([{ enabled: true }]);
    expect(shown()).toBe('true');
  });
});

describe('a platform whose windows stealth cannot hide', () => {
  const LIMITED = 'Режим запоминается, но на этой системе окна приложения остаются видны при демонстрации экрана и на записи.';
  const facts = (hidesFromCapture: boolean, hidesFromTaskbar: boolean) =>
    bridge.on('plugin:app|platform_facts', () => ({
      os: 'linux',
      native_geometry: false,
      hides_from_capture: hidesFromCapture,
      hides_from_taskbar: hidesFromTaskbar,
    }));

  it('the title bar switch says the windows stay visible in captures', async () => {
    facts(false, false);
    await mount(<HomeStealthSwitch />);
    await waitFor(() => switchIn()?.title === LIMITED, 'the limited tooltip');
    expect(switchIn()?.getAttribute('aria-label')).toBe('Невидимка: На этой системе окна видны при демонстрации экрана');
    expect(document.body.textContent).not.toContain('Скрыть приложение от демонстрации экрана');
  });

  it('the settings row says the mode is on but the windows stay visible', async () => {
    facts(false, false);
    mode = true;
    await mount(<SettingsRowWithBusy />);
    await waitFor(() => document.body.textContent?.includes('Режим включён, но на этой системе'), 'the limited description');
    expect(document.body.textContent).toContain(
      'Режим включён, но на этой системе окна приложения остаются видны при демонстрации экрана и на записи.',
    );
    expect(document.body.textContent).not.toContain('не виден при записи');
    await act(async () => bridge.fire('stealth-changed', false));
    expect(document.body.textContent).toContain('Сейчас ассистент виден при демонстрации экрана.');
  });

  it.each([
    [false, false, LIMITED, 'На этой системе окна не скрываются'],
    [
      true,
      false,
      'Прячет приложение от посторонних глаз. Не видно на демонстрации экрана - ни в браузере, ни в Zoom, Teams, Meet и других.',
      'Скрыть на демонстрации экрана',
    ],
  ])('the overlay row with hides_from_capture %s and hides_from_taskbar %s', async (capture, taskbar, help, short) => {
    facts(capture, taskbar);
    await mount(<OverlayRow />);
    const row = () => document.querySelector<HTMLElement>('[data-switch-row="stealth"]');
    await waitFor(() => row()?.title === help, 'the help of this platform');
    expect(row()?.textContent).toContain(short);
    expect(row()?.title).not.toContain('панели задач');
  });
});
