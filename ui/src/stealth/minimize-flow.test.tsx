import { act } from 'react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MinimizeButton } from '../home/window-buttons';
import { byText, click, deferred, installFakeBridge, removeFakeBridge, render, settle, type FakeBridge, type Rendered } from '../settings/testing/fake-bridge';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { HINT_DISMISSED_KEY } from './minimize-flow';
import { formatReturnAccelerator, watchReturnShortcut, type ReturnShortcut } from './return-shortcut';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() }, Toaster: () => null }));

const UNAVAILABLE = 'Окно нельзя скрыть: сочетание возврата недоступно. Проверьте горячие клавиши в настройках.';

let bridge: FakeBridge;
let view: Rendered | undefined;
let stealth: boolean;
let meeting: boolean;
let toggleActive: boolean;

const shortcutState = (revision = 1, accelerator = 'CommandOrControl+Enter') => ({
  settings: { toggle_overlay: { accelerator } },
  toggle_overlay: { active: toggleActive, error: toggleActive ? null : 'shortcut_unavailable', accelerators: [], failed_accelerators: [], suspended: false },
  registrations: {},
  revision,
  migration_warning: null,
});

beforeEach(() => {
  window.localStorage.clear();
  bridge = installFakeBridge();
  [stealth, meeting, toggleActive] = [true, false, true];
  bridge.on('get_stealth_mode', () => stealth);
  bridge.on('meeting_active', () => meeting);
  bridge.on('get_global_shortcuts', () => shortcutState());
  bridge.on('home_minimize', () => null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.mocked(toast.error).mockClear();
});

afterEach(() => {
  view?.unmount();
  view = undefined;
  removeFakeBridge();
  vi.restoreAllMocks();
});

async function mountButton() {
  view = render(
    <LocalizationProvider forcedLocale="ru">
      <MinimizeButton />
    </LocalizationProvider>,
  );
  await settle();
}

const pressMinimize = async () => {
  await click(document.querySelector('button[aria-label="Свернуть окно"]'));
  await settle();
};
const hint = () => document.querySelector<HTMLElement>('[role="dialog"]');
const minimized = () => bridge.argsOf('home_minimize').length;

describe('minimising the home window', () => {
  it('under stealth shows the hint once; "Больше не показывать" stores "1" and the next press goes at once', async () => {
    await mountButton();
    await pressMinimize();
    const dialog = hint();
    expect(dialog?.querySelector('h2')?.textContent).toBe('Как вернуть окно');
    expect(dialog?.querySelector('strong')?.textContent).toBe('Ctrl + Enter');
    expect(dialog?.querySelector<HTMLInputElement>('input[type="checkbox"]')?.checked).toBe(false);
    expect(minimized()).toBe(0);

    await click(dialog?.querySelector('input[type="checkbox"]'));
    await click(byText(dialog!, 'button', 'Свернуть'));
    await settle();
    expect(minimized()).toBe(1);
    expect(window.localStorage.getItem(HINT_DISMISSED_KEY)).toBe('1');
    expect(hint()).toBeNull();

    await pressMinimize();
    expect(hint()).toBeNull();
    expect(minimized()).toBe(2);
  });

  it('without the tick the hint comes again, and "Отмена" minimises nothing', async () => {
    await mountButton();
    await pressMinimize();
    await click(byText(hint()!, 'button', 'Свернуть'));
    await settle();
    expect([minimized(), window.localStorage.getItem(HINT_DISMISSED_KEY)]).toEqual([1, null]);
    await pressMinimize();
    await click(byText(hint()!, 'button', 'Отмена'));
    expect([hint(), minimized()]).toEqual([null, 1]);
  });

  it.each([
    ['stealth off', { stealth: false }, false],
    ['a meeting running', { meeting: true }, true],
    ['the hint dismissed before', { dismissed: '1' }, true],
  ])('with %s it minimises at once', async (_name, given: { stealth?: boolean; meeting?: boolean; dismissed?: string }, checksShortcut) => {
    if (given.stealth !== undefined) stealth = given.stealth;
    if (given.meeting !== undefined) meeting = given.meeting;
    if (given.dismissed !== undefined) window.localStorage.setItem(HINT_DISMISSED_KEY, given.dismissed);
    await mountButton();
    const readsAtMount = bridge.argsOf('get_global_shortcuts').length;
    await pressMinimize();
    expect([hint(), minimized()]).toEqual([null, 1]);
    // Stealth off never asks for the return shortcut.
    expect(bridge.argsOf('get_global_shortcuts').length > readsAtMount).toBe(checksShortcut);
  });

  it.each([
    ['the toggle not registered', () => (toggleActive = false)],
    [
      'the shortcut state unreadable',
      () =>
        bridge.on('get_global_shortcuts', () => {
          throw 'shortcut_runtime_unavailable';
        }),
    ],
  ])('under stealth with %s it stays and says why', async (_name, arrange) => {
    arrange();
    meeting = true;
    await mountButton();
    await pressMinimize();
    expect([hint(), minimized()]).toEqual([null, 0]);
    expect(toast.error).toHaveBeenCalledWith(UNAVAILABLE);
  });

  it('a failed read of the mode counts as stealth on', async () => {
    bridge.on('get_stealth_mode', () => {
      throw 'gone';
    });
    toggleActive = false;
    await mountButton();
    await pressMinimize();
    expect(minimized()).toBe(0);
    expect(console.warn).toHaveBeenCalledWith('[home] getStealthMode failed, assuming stealth on:', 'gone');
    expect(toast.error).toHaveBeenCalledWith(UNAVAILABLE);
  });

  it.each([
    ['shortcut_return_unavailable', UNAVAILABLE],
    ['window update worker disconnected', 'Не удалось выполнить действие. Повторите попытку.'],
  ])('a minimise refused with "%s" shows its toast', async (refusal, text) => {
    bridge.on('home_minimize', () => {
      throw refusal;
    });
    meeting = true;
    await mountButton();
    await pressMinimize();
    expect(toast.error).toHaveBeenCalledWith(text);
    expect(console.error).toHaveBeenCalledWith('[home] home_minimize failed:', refusal);
  });

  it('checks again on "Свернуть": a toggle lost while the hint is open keeps the window', async () => {
    await mountButton();
    await pressMinimize();
    toggleActive = false;
    await click(byText(hint()!, 'button', 'Свернуть'));
    await settle();
    expect(minimized()).toBe(0);
    expect(toast.error).toHaveBeenCalledWith(UNAVAILABLE);
    // The fresh read also disables the button.
    expect(byText(hint()!, 'button', 'Свернуть')?.hasAttribute('disabled')).toBe(true);
  });

  it('follows status events: "Свернуть" is enabled only while the toggle is registered', async () => {
    await mountButton();
    await pressMinimize();
    const button = () => byText(hint()!, 'button', 'Свернуть');
    expect(button()?.hasAttribute('disabled')).toBe(false);
    toggleActive = false;
    await act(async () => bridge.fire('shortcut-status-changed', shortcutState(2)));
    expect(button()?.hasAttribute('disabled')).toBe(true);
  });

  it('a second press while one minimise runs sends nothing more', async () => {
    const reply = deferred<unknown>();
    bridge.on('home_minimize', () => reply.promise);
    meeting = true;
    await mountButton();
    await pressMinimize();
    await pressMinimize();
    expect(minimized()).toBe(1);
    reply.resolve(null);
    await settle();
  });
});

describe('the return shortcut', () => {
  it.each([
    ['CommandOrControl+Enter', 'Ctrl + Enter'],
    ['Alt+ArrowUp', 'Alt + ↑'],
    ['CommandOrControl+Shift+Digit1', 'Ctrl + Shift + 1'],
    ['Control+KeyH', 'Ctrl + H'],
    ['Command+PageDown', 'Cmd + Page Down'],
    ['Escape', 'Esc'],
    ['CommandOrControl+Slash', 'Ctrl + /'],
  ])('%s reads "%s"', (accelerator, text) => {
    expect(formatReturnAccelerator(accelerator)).toBe(text);
  });

  it('delivers only the newest request and never an older revision', async () => {
    const fetched = deferred<unknown>();
    bridge.on('get_global_shortcuts', () => fetched.promise);
    const seen: ReturnShortcut[] = [];
    const errors: unknown[] = [];
    const stop = watchReturnShortcut((state) => seen.push(state), (error) => errors.push(error));
    await settle();
    expect(bridge.argsOf('get_global_shortcuts')).toHaveLength(1);
    bridge.fire('shortcut-status-changed', shortcutState(3, 'Alt+Enter'));
    fetched.resolve(shortcutState(2));
    await settle();
    expect(seen).toEqual([{ active: true, accelerator: 'Alt+Enter', revision: 3 }]);

    // A table change asks again; an older answer is dropped, an equal one kept.
    bridge.on('get_global_shortcuts', () => shortcutState(2));
    bridge.fire('shortcut-settings-changed', {});
    await settle();
    bridge.on('get_global_shortcuts', () => shortcutState(3));
    bridge.fire('shortcut-settings-changed', {});
    await settle();
    expect(seen.map((state) => state.revision)).toEqual([3, 3]);

    stop();
    expect(bridge.listening('shortcut-status-changed')).toBe(false);
    bridge.fire('shortcut-status-changed', shortcutState(9));
    expect(seen).toHaveLength(2);
    expect(errors).toEqual([]);
  });
});
