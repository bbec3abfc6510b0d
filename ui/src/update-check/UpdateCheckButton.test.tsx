import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeSettingsModal, openSettingsModal, SettingsModalHost } from '../settings';
import {
  byText,
  click,
  deferred,
  installFakeBridge,
  removeFakeBridge,
  render,
  settle,
  waitFor,
  type FakeBridge,
  type Rendered,
} from '../settings/testing/fake-bridge';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { withDefaults } from '../shared/quick-settings';
import { loadSettingsModule } from '../home/settings-seam';
import { UpdateCheckButton } from '.';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn(), loading: vi.fn(), dismiss: vi.fn() } }));

let bridge: FakeBridge;
let view: Rendered | undefined;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('get_quick_settings', () => withDefaults({ ui_locale: 'ru', output_locale: 'ru', stt_language_hints: ['ru'] }));
  bridge.on('get_app_version', () => '0.3.1');
  bridge.on('plugin:autostart|is_enabled', () => false);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  for (const fn of [toast.success, toast.error, toast.loading, toast.dismiss]) vi.mocked(fn).mockClear();
});
afterEach(() => {
  closeSettingsModal();
  view?.unmount();
  view = undefined;
  removeFakeBridge();
  vi.restoreAllMocks();
});

async function renderButton(): Promise<HTMLButtonElement> {
  view = render(
    <LocalizationProvider>
      <UpdateCheckButton />
    </LocalizationProvider>,
  );
  await waitFor(() => bridge.listening('update-status'), 'the update-status listener');
  return waitFor(() => view?.container.querySelector('button'), 'the button');
}

const fireStage = async (stage: string) => {
  bridge.fire('update-status', { stage, current: '0.3.1', latest: null, bytes_downloaded: null, total_bytes: null, error: null, elapsed_ms: 5 });
  await settle();
};

describe('the update check of the settings', () => {
  it("sits beside the version in the \"Приложение\" card of the home window's settings", async () => {
    // The home window loads the settings dialog together with its slot.
    await loadSettingsModule();
    bridge.on('check_for_updates_now', () => false);
    view = render(
      <LocalizationProvider>
        <SettingsModalHost />
      </LocalizationProvider>,
    );
    openSettingsModal();
    const dialog = await waitFor(() => document.querySelector<HTMLElement>('[role="dialog"]'), 'the dialog');
    await waitFor(() => dialog.textContent?.includes('Вы используете версию 0.3.1.'), 'the version');
    const card = [...dialog.querySelectorAll('section')].find((section) => section.querySelector('h3')?.textContent === 'Приложение');
    const button = await waitFor(() => (card ? byText(card, 'button', 'Проверить обновления') : undefined), 'the button in the card');
    await click(button);
    await settle();
    expect(bridge.argsOf('check_for_updates_now')).toHaveLength(1);
  });

  it('follows each stage with the one "upd" toast and the in-progress state', async () => {
    const button = await renderButton();
    const cases: Array<{ stage: string; kind?: 'success' | 'loading' | 'error'; text?: string; busy: boolean }> = [
      { stage: 'checking', busy: true },
      { stage: 'available', kind: 'loading', text: 'Скачиваем обновление…', busy: false },
      { stage: 'downloading', kind: 'loading', text: 'Скачиваем обновление…', busy: false },
      { stage: 'installing', kind: 'loading', text: 'Устанавливаем обновление…', busy: false },
      { stage: 'installed', kind: 'success', text: 'Обновление установлено. Перезапустите приложение.', busy: false },
      { stage: 'checking', busy: true },
      { stage: 'up_to_date', kind: 'success', text: 'У вас последняя версия.', busy: false },
      { stage: 'error', kind: 'error', text: 'Не удалось проверить обновления.', busy: false },
      { stage: 'cancelled', busy: false },
    ];
    for (const c of cases) {
      for (const fn of [toast.success, toast.error, toast.loading]) vi.mocked(fn).mockClear();
      await fireStage(c.stage);
      expect(button.disabled, c.stage).toBe(c.busy);
      expect(button.textContent, c.stage).toBe(c.busy ? 'Проверяем…' : 'Проверить обновления');
      const calls = { success: toast.success, loading: toast.loading, error: toast.error };
      for (const [kind, fn] of Object.entries(calls)) {
        expect(vi.mocked(fn).mock.calls, `${c.stage} ${kind}`).toEqual(kind === c.kind ? [[c.text, { id: 'upd' }]] : []);
      }
    }
    expect(toast.dismiss).not.toHaveBeenCalled();
  });

  it('asks once per click until the answer, and the answer decides the toast', async () => {
    const button = await renderButton();
    const reply = deferred<boolean>();
    bridge.on('check_for_updates_now', () => reply.promise);
    await click(button);
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('Проверяем…');
    // A status turns the spinner off while the run goes on; a click then does nothing.
    await fireStage('available');
    expect(button.disabled).toBe(false);
    await click(button);
    expect(bridge.argsOf('check_for_updates_now')).toHaveLength(1);

    // Cancelled: the loading toast goes.
    reply.resolve(true);
    await settle();
    expect(toast.dismiss).toHaveBeenCalledWith('upd');
    expect(button.disabled).toBe(false);

    // Not cancelled: the toast stays as the statuses left it.
    vi.mocked(toast.dismiss).mockClear();
    bridge.on('check_for_updates_now', () => false);
    await click(button);
    await settle();
    expect(bridge.argsOf('check_for_updates_now')).toHaveLength(2);
    expect(toast.dismiss).not.toHaveBeenCalled();

    // A failed call: the error toast without the id, and the button is free again.
    bridge.on('check_for_updates_now', () => Promise.reject('Command check_for_updates_now not found'));
    await click(button);
    await settle();
    expect(toast.error).toHaveBeenCalledWith('Не удалось проверить обновления.');
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe('Проверить обновления');
  });

  it('stops listening when it goes, and logs a listener that could not be registered', async () => {
    await renderButton();
    view?.unmount();
    view = undefined;
    expect(bridge.listening('update-status')).toBe(false);

    type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
    const shell = window.__BRIVA_BRIDGE__ as { invoke: Invoke };
    const original = shell.invoke;
    shell.invoke = (cmd, args) =>
      cmd === 'plugin:event|listen' && args.event === 'update-status' ? Promise.reject('listen refused') : original(cmd, args);
    view = render(
      <LocalizationProvider>
        <UpdateCheckButton />
      </LocalizationProvider>,
    );
    await waitFor(
      () => vi.mocked(console.error).mock.calls.some(([label]) => label === 'onUpdateStatus listen failed:'),
      'the logged failure',
    );
  });
});
