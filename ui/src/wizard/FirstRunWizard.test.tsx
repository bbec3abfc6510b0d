import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setMeetingListSource, setOnboardingCompletionReporter } from '../settings/seams';
import {
  byText,
  choose,
  click,
  installFakeBridge,
  removeFakeBridge,
  render,
  settle,
  waitFor,
  type FakeBridge,
  type Rendered,
} from '../settings/testing/fake-bridge';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { withDefaults, type QuickSettings } from '../shared/quick-settings';
import { FirstRunOnboarding } from './FirstRunOnboarding';
import { FirstRunWizard } from './FirstRunWizard';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

let bridge: FakeBridge;
let view: Rendered | undefined;
let stored: QuickSettings | null;
const report = vi.fn();

beforeEach(() => {
  bridge = installFakeBridge();
  stored = withDefaults({ ui_locale: 'ru', output_locale: 'ru', stt_language_hints: ['ru'] });
  bridge.on('get_quick_settings', () => stored);
  bridge.on('patch_quick_settings', (args) => {
    stored = { ...withDefaults(stored), ...(args.patch as object) };
    return stored;
  });
  bridge.on('list_devices', () => [
    { name: 'USB Mic', kind: 'mic', is_default: true },
    { name: 'Headset', kind: 'mic', is_default: false },
    { name: 'HDMI', kind: 'loopback', is_default: true },
  ]);
  bridge.on('start_mic_transcript_test', () => null);
  bridge.on('stop_mic_transcript_test', () => null);
  report.mockClear();
  setOnboardingCompletionReporter(report);
  setMeetingListSource(() => Promise.resolve([]));
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  removeFakeBridge();
  vi.restoreAllMocks();
});

const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const heading = () => dialog()?.querySelector('h2')?.textContent;

async function showWizard(): Promise<HTMLElement> {
  view = render(
    <LocalizationProvider>
      <FirstRunWizard />
    </LocalizationProvider>,
  );
  return waitFor(dialog, 'the wizard');
}

describe('the display rule', () => {
  it.each([
    ['a new user without a settings file', null, [], true, []],
    ['a new user with settings', {}, [], true, []],
    ['a user who finished it', { onboarding_completed: true }, [], false, []],
    ['a user who already has meetings', {}, [{ id: 'm1' }], false, [{ patch: { onboarding_completed: true } }]],
  ])('%s', async (_case, settings, meetings, shown, patches) => {
    stored = settings === null ? null : withDefaults({ ui_locale: 'ru', ...settings });
    setMeetingListSource(() => Promise.resolve(meetings));
    view = render(
      <LocalizationProvider>
        <FirstRunWizard />
      </LocalizationProvider>,
    );
    await waitFor(() => bridge.argsOf('get_quick_settings').length >= 2, 'the settings reads');
    await settle(6);
    expect(dialog() !== null).toBe(shown);
    expect(bridge.argsOf('patch_quick_settings')).toEqual(patches);
  });

  it.each([
    ['the settings cannot be read', () => bridge.on('get_quick_settings', () => Promise.reject('файл настроек повреждён: x'))],
    ['the meeting list does not load', () => setMeetingListSource(() => Promise.reject(new Error('HTTP 503: down')))],
  ])('never shows when %s', async (_case, arrange) => {
    arrange();
    view = render(
      <LocalizationProvider>
        <FirstRunWizard />
      </LocalizationProvider>,
    );
    await settle(8);
    expect(dialog()).toBeNull();
  });

  it('hides when another window finished it', async () => {
    await showWizard();
    stored = { ...withDefaults(stored), onboarding_completed: true };
    bridge.fire('quick-settings-changed', stored);
    await waitFor(() => dialog() === null, 'the wizard to hide');
    expect(report).not.toHaveBeenCalled();
  });
});

describe('closing the wizard', () => {
  it('Escape on step 1 skips: stores the completion without reporting it', async () => {
    await showWizard();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await waitFor(() => dialog() === null, 'the wizard to close');
    expect(bridge.argsOf('patch_quick_settings')).toEqual([{ patch: { onboarding_completed: true } }]);
    expect(toast.success).toHaveBeenCalledWith('Настройка завершена', expect.anything());
    expect(report).not.toHaveBeenCalled();
  });

  it('a refused completion keeps the wizard open', async () => {
    const shown = await showWizard();
    bridge.on('patch_quick_settings', () => Promise.reject('настройки заняты другой записью'));
    await click(byText(shown, 'button', 'Пропустить'));
    await settle();
    expect(dialog()).not.toBeNull();
    expect(toast.error).toHaveBeenCalledWith('Настройка не сохранилась');
  });

  it('finishing after a heard test reports the completion once', async () => {
    const shown = await showWizard();
    await click(byText(shown, 'button', 'Проверить микрофон'));
    await click(byText(dialog()!, 'button', 'Начать говорить'));
    const [{ sessionId }] = bridge.argsOf('start_mic_transcript_test') as [{ sessionId: number }];
    bridge.fire('mic-test-event', { kind: 'transcript', session_id: sessionId, final_text: 'Раз два', interim_text: '', frames_seen: true, done: false });
    await settle();
    await click(byText(dialog()!, 'button', 'Начать работу'));
    await waitFor(() => dialog() === null, 'the wizard to close');
    expect(report).toHaveBeenCalledTimes(1);
    expect(bridge.argsOf('stop_mic_transcript_test')).toEqual([{ sessionId }]);
  });
});

describe('step 2: the microphone test', () => {
  async function onStep2(): Promise<HTMLElement> {
    view = render(
      <LocalizationProvider>
        <FirstRunOnboarding open initialStep={2} initialSettings={stored} onComplete={() => {}} onSkip={() => {}} />
      </LocalizationProvider>,
    );
    return waitFor(() => (dialog()?.querySelectorAll('select option').length ?? 0) > 2 && dialog(), 'the device lists');
  }
  const finish = () => byText(dialog()!, 'button', 'Начать работу') as HTMLButtonElement;
  const transcript = () => dialog()!.querySelector('[data-testid="mic-test-transcript"]')?.textContent;
  const lastSession = () => (bridge.argsOf('start_mic_transcript_test').at(-1) as { sessionId: number }).sessionId;

  it('starts with the chosen microphone and languages; finish waits for sound', async () => {
    stored = withDefaults({ ...stored, mic_name: 'Headset', stt_language_hints: ['ru', 'en'] });
    await onStep2();
    expect(finish().disabled).toBe(true);
    expect(finish().parentElement?.title).toBe('Сначала нажмите «Начать говорить» и проверьте микрофон');
    await click(byText(dialog()!, 'button', 'Начать говорить'));
    expect(bridge.argsOf('start_mic_transcript_test')).toEqual([{ device: 'Headset', languageHints: ['ru', 'en'], sessionId: 1 }]);
    expect(byText(dialog()!, 'p', 'Слушаю… скажите пару слов')).toBeDefined();
    bridge.fire('mic-test-event', { kind: 'done', session_id: 1, final_text: '', interim_text: '', frames_seen: true, done: true });
    await settle();
    expect(finish().disabled).toBe(false);
    expect(byText(dialog()!, 'p', 'Микрофон работает, сигнал слышно.')).toBeDefined();
  });

  it('shows the final text of a test the user stopped', async () => {
    await onStep2();
    await click(byText(dialog()!, 'button', 'Начать говорить'));
    const session = lastSession();
    bridge.fire('mic-test-event', { kind: 'transcript', session_id: session, final_text: '', interim_text: 'Прив', frames_seen: true, done: false });
    await settle();
    await click(byText(dialog()!, 'button', 'Остановить'));
    expect(bridge.argsOf('stop_mic_transcript_test')).toEqual([{ sessionId: session }]);
    bridge.fire('mic-test-event', { kind: 'done', session_id: session, final_text: 'Привет', interim_text: '', frames_seen: true, done: true });
    await settle();
    expect(transcript()).toBe('Привет');
  });

  it('choosing another microphone stops the test and asks for a new one', async () => {
    await onStep2();
    await click(byText(dialog()!, 'button', 'Начать говорить'));
    const session = lastSession();
    bridge.fire('mic-test-event', { kind: 'transcript', session_id: session, final_text: 'Да', interim_text: '', frames_seen: true, done: false });
    await settle();
    expect(finish().disabled).toBe(false);
    await choose(dialog()!.querySelector('select'), 'USB Mic');
    await settle();
    expect(bridge.argsOf('stop_mic_transcript_test')).toEqual([{ sessionId: session }]);
    expect(bridge.argsOf('patch_quick_settings')).toEqual([{ patch: { mic_name: 'USB Mic' } }]);
    expect(finish().disabled).toBe(true);
    expect(transcript()).toContain('Скажите пару фраз для проверки.');
    // A late event of the replaced test changes nothing.
    bridge.fire('mic-test-event', { kind: 'done', session_id: session, final_text: 'Да', interim_text: '', frames_seen: true, done: true });
    await settle();
    expect(finish().disabled).toBe(true);
  });

  it('a start that fails shows no signal', async () => {
    bridge.on('start_mic_transcript_test', () => Promise.reject('выбранный микрофон недоступен'));
    await onStep2();
    await click(byText(dialog()!, 'button', 'Начать говорить'));
    await settle();
    expect(dialog()!.textContent).toContain('Не удалось получить сигнал с выбранного микрофона.');
    expect(byText(dialog()!, 'button', 'Начать говорить')).toBeDefined();
  });

  it('without a device list offers only the defaults', async () => {
    bridge.on('list_devices', () => Promise.reject('audio endpoints unavailable'));
    view = render(
      <LocalizationProvider>
        <FirstRunOnboarding open initialStep={2} initialSettings={stored} onComplete={() => {}} onSkip={() => {}} />
      </LocalizationProvider>,
    );
    await waitFor(dialog, 'the wizard');
    await settle();
    const [mic, speakers] = [...dialog()!.querySelectorAll('select')].map((select) => [...select.options].map((o) => o.textContent));
    expect(mic).toEqual(['Микрофон по умолчанию']);
    expect(speakers).toEqual(['Динамики по умолчанию']);
  });

  it('moves focus to the heading of each step', async () => {
    await onStep2();
    expect(document.activeElement?.textContent).toBe('Проверка микрофона (2/2)');
    await click(dialog()!.querySelector('button[aria-label="Назад"]'));
    expect(heading()).toBe('Настройка приложения (1/2)');
    expect(document.activeElement?.textContent).toBe('Настройка приложения (1/2)');
  });
});

describe('step 1: languages', () => {
  it('a UI language choice goes through the locale provider and is saved again', async () => {
    const shown = await showWizard();
    await choose(shown.querySelector('select'), 'en');
    await waitFor(() => heading() === 'App setup (1/2)', 'English texts');
    expect(bridge.argsOf('patch_quick_settings').map((a) => a.patch)).toEqual([
      { ui_locale: 'en', ui_locale_initialized: true, ui_locale_pending_sync: false },
      { ui_locale: 'en' },
    ]);
    // Said in the language just chosen.
    await waitFor(() => vi.mocked(toast.success).mock.calls.length > 0, 'the toast');
    expect(toast.success).toHaveBeenCalledWith('Setting saved', { id: 'onboarding-saved' });
  });

  it('a refused answer language comes back', async () => {
    const shown = await showWizard();
    bridge.on('patch_quick_settings', () => Promise.reject('неизвестное поле или тип в патче настроек: output_locale'));
    const output = shown.querySelectorAll('select')[1] as HTMLSelectElement;
    await choose(output, 'de');
    await settle();
    expect((dialog()!.querySelectorAll('select')[1] as HTMLSelectElement).value).toBe('ru');
    expect(toast.error).toHaveBeenCalledWith('Настройка не сохранилась');
  });
});
