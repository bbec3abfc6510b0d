import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runCallback } from '../shared/bridge/callbacks';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { withDefaults, type QuickSettings } from '../shared/quick-settings';
import { AudioSettingsSection, meterBars } from '.';

vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

// ---- a program behind the page bridge: scripted replies, recorded calls, events to listeners

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Map<string, Handler>;
let listeners: Map<number, { event: string; handler: number }>;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let stored: QuickSettings;

function installBridge(): void {
  handlers = new Map();
  listeners = new Map();
  calls = [];
  let nextId = 1;
  window.__BRIVA_BRIDGE__ = {
    invoke: async (cmd: string, args: unknown) => {
      const copy = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args: copy });
      if (cmd === 'plugin:event|listen') {
        const id = nextId++;
        listeners.set(id, { event: copy.event as string, handler: copy.handler as number });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(copy.eventId as number);
        return null;
      }
      if (cmd === 'plugin:event|emit') return null;
      const handler = handlers.get(cmd);
      if (handler === undefined) throw `Command ${cmd} not found`;
      return handler(copy);
    },
  };
}

async function fire(event: string, payload: unknown): Promise<void> {
  await act(async () => {
    for (const [id, listener] of [...listeners]) if (listener.event === event) runCallback(listener.handler, { event, id, payload });
  });
}

const callsOf = (cmd: string) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const listening = (event: string) => [...listeners.values()].some((listener) => listener.event === event);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// ---- rendering

let root: Root | undefined;
let container: HTMLElement;

async function settle(rounds = 4): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

async function show(): Promise<void> {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  container = document.createElement('div');
  document.body.append(container);
  act(() => {
    root = createRoot(container);
    root.render(
      <LocalizationProvider forcedLocale="ru">
        <AudioSettingsSection />
      </LocalizationProvider>,
    );
  });
  await settle();
}

function hide(): void {
  act(() => root?.unmount());
  root = undefined;
  container.remove();
}

const button = (label: string) =>
  [...container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label);
const select = (label: string) => container.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`);
const agcSwitch = () => container.querySelector<HTMLButtonElement>('[role="switch"][aria-label="Выравнивание громкости"]');
const meters = () => [...container.querySelectorAll<HTMLElement>('[data-testid="level-meter"]')];
const litBars = (meter: HTMLElement) => [...meter.children].filter((bar) => bar.getAttribute('data-lit') === 'true').length;
const options = (element: HTMLSelectElement | null) => [...(element?.options ?? [])].map((o) => [o.value, o.textContent]);

async function press(label: string): Promise<void> {
  const target = button(label);
  if (target === undefined) throw new Error(`no button ${label}`);
  await act(async () => target.click());
  await settle();
}

async function choose(element: HTMLSelectElement | null, value: string): Promise<void> {
  if (element === null) throw new Error('no select');
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')?.set?.call(element, value);
    element.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
}

const devices = [
  { name: 'USB Mic', kind: 'mic', is_default: false },
  { name: 'Built-in Mic', kind: 'mic', is_default: true },
  { name: 'Headset', kind: 'loopback', is_default: false },
];

beforeEach(() => {
  installBridge();
  stored = withDefaults({ ui_locale: 'ru', mic_name: '', loopback_name: 'Headset', agc: true });
  handlers.set('get_quick_settings', () => stored);
  handlers.set('patch_quick_settings', (args) => {
    stored = { ...stored, ...(args.patch as object) };
    return stored;
  });
  handlers.set('list_devices', () => devices);
  handlers.set('start_audio_level_test', () => null);
  handlers.set('stop_audio_level_test', () => null);
  handlers.set('play_test_chime', () => null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
});

afterEach(() => {
  if (root !== undefined) hide();
  delete window.__BRIVA_BRIDGE__;
  vi.restoreAllMocks();
});

describe('the level meter', () => {
  it('draws fourteen bars: all 6 px and dark at level 0, all lit at level 1', () => {
    const silent = meterBars(0);
    expect(silent).toHaveLength(14);
    expect(silent.every((bar) => bar.height === 6 && !bar.lit)).toBe(true);
    const full = meterBars(1);
    expect(full.every((bar) => bar.lit)).toBe(true);
    full.forEach((bar, a) => {
      const o = 0.55 + 0.45 * Math.abs(Math.sin((a + 1) * 2.7 + 17));
      expect(bar.height).toBe(6 + Math.round(20 * o));
    });
  });

  it('lights a bar only above 0.03 and where o × level passes 0.06', () => {
    expect(meterBars(0.03).some((bar) => bar.lit)).toBe(false);
    const bars = meterBars(0.1);
    bars.forEach((bar, a) => {
      const o = 0.55 + 0.45 * Math.abs(Math.sin((a + 1) * 2.7 + 1.7));
      expect(bar.lit).toBe(o * 0.1 > 0.06);
    });
    expect(bars.some((bar) => bar.lit)).toBe(true);
    expect(bars.some((bar) => !bar.lit)).toBe(true);
  });
});

describe('the sound card', () => {
  it('lists each kind of device under its row after the default option, and shows the stored choice', async () => {
    await show();
    expect(container.querySelector('h3')?.textContent).toBe('Звук');
    expect(options(select('Микрофон'))).toEqual([
      ['', 'Микрофон по умолчанию'],
      ['USB Mic', 'USB Mic'],
      ['Built-in Mic', 'Built-in Mic'],
    ]);
    expect(options(select('Системный звук'))).toEqual([
      ['', 'Динамики по умолчанию'],
      ['Headset', 'Headset'],
    ]);
    expect(select('Микрофон')?.value).toBe('');
    expect(select('Системный звук')?.value).toBe('Headset');
    expect(agcSwitch()?.getAttribute('aria-checked')).toBe('true');
    expect(callsOf('list_devices')).toHaveLength(1);
  });

  it('keeps only the default options when the devices cannot be listed, and tests the default device', async () => {
    handlers.set('list_devices', () => {
      throw 'endpoints unavailable';
    });
    stored = withDefaults({ ui_locale: 'ru' });
    await show();
    expect(options(select('Микрофон'))).toEqual([['', 'Микрофон по умолчанию']]);
    expect(options(select('Системный звук'))).toEqual([['', 'Динамики по умолчанию']]);
    expect(toast.error).toHaveBeenCalledWith('Не удалось получить список аудиоустройств');
    expect(console.error).toHaveBeenCalledWith('listDevices:', 'endpoints unavailable');

    await press('Проверить микрофон');
    expect(callsOf('start_audio_level_test')).toEqual([{ kind: 'mic', device: null }]);
  });

  it('runs the microphone meter from its own events only, and stops on a second press', async () => {
    stored = withDefaults({ ui_locale: 'ru', mic_name: 'USB Mic' });
    await show();
    await press('Проверить микрофон');
    expect(callsOf('start_audio_level_test')).toEqual([{ kind: 'mic', device: 'USB Mic' }]);
    expect(callsOf('play_test_chime')).toEqual([]);
    expect(meters()).toHaveLength(1);
    expect(container.textContent).toContain('Говорите в микрофон, полоски показывают уровень записи.');
    expect(select('Микрофон')?.disabled).toBe(true);
    expect(select('Системный звук')?.disabled).toBe(false);

    await fire('audio-test-level', { kind: 'system', level: 1, frames_seen: true, done: false });
    expect(litBars(meters()[0]!)).toBe(0);
    await fire('audio-test-level', { kind: 'mic', level: 1, frames_seen: true, done: false });
    expect(litBars(meters()[0]!)).toBe(14);
    await fire('audio-test-level', { kind: 'system', level: 0, frames_seen: true, done: true });
    expect(meters()).toHaveLength(1);

    await press('Остановить проверку');
    expect(meters()).toHaveLength(0);
    expect(callsOf('stop_audio_level_test')).toHaveLength(1);
    expect(button('Проверить микрофон')).toBeDefined();
  });

  it('checks system audio with the chime on the chosen output, and the meter keeps running while it plays', async () => {
    await show();
    await press('Проверить звук');
    expect(callsOf('start_audio_level_test')).toEqual([{ kind: 'system', device: 'Headset' }]);
    expect(callsOf('play_test_chime')).toEqual([{ device: 'Headset' }]);
    expect(container.textContent).toContain('Проигрываем тестовый звук. Полоски показывают, что приложение его слышит.');
    await fire('audio-test-level', { kind: 'system', level: 0.5, frames_seen: true, done: false });
    expect(litBars(meters()[0]!)).toBeGreaterThan(0);
    // The back end's 30 s limit, or a stop from elsewhere.
    await fire('audio-test-level', { kind: 'system', level: 0, frames_seen: true, done: true });
    expect(meters()).toHaveLength(0);
    expect(button('Проверить звук')).toBeDefined();
  });

  it('shows the error toast and stays idle when the start is refused, as during a meeting', async () => {
    handlers.set('start_audio_level_test', () => {
      throw 'Идёт встреча. Остановите её, чтобы проверить звук.';
    });
    await show();
    await press('Проверить звук');
    expect(toast.error).toHaveBeenCalledWith('Не удалось выполнить действие. Повторите попытку.');
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(callsOf('play_test_chime')).toEqual([]);
    expect(meters()).toHaveLength(0);
    expect(select('Системный звук')?.disabled).toBe(false);
  });

  it('reports a chime that fails while the meter runs on', async () => {
    handlers.set('play_test_chime', () => {
      throw 'поток вывода: busy';
    });
    await show();
    await press('Проверить звук');
    expect(toast.error).toHaveBeenCalledWith('Не удалось выполнить действие. Повторите попытку.');
    expect(meters()).toHaveLength(1);
  });

  it('ignores presses while a start is under way', async () => {
    const start = deferred<null>();
    handlers.set('start_audio_level_test', () => start.promise);
    await show();
    await press('Проверить микрофон');
    expect(select('Микрофон')?.disabled).toBe(true);
    await press('Проверить микрофон');
    expect(callsOf('start_audio_level_test')).toHaveLength(1);
    expect(callsOf('stop_audio_level_test')).toHaveLength(0);
    start.resolve(null);
    await settle();
    expect(meters()).toHaveLength(1);
  });

  it('stops the test when the card closes while it runs or while it starts', async () => {
    await show();
    await press('Проверить микрофон');
    expect(listening('audio-test-level')).toBe(true);
    hide();
    await settle();
    expect(callsOf('stop_audio_level_test')).toHaveLength(1);
    expect(listening('audio-test-level')).toBe(false);

    const start = deferred<null>();
    handlers.set('start_audio_level_test', () => start.promise);
    await show();
    await press('Проверить звук');
    hide();
    start.resolve(null);
    await settle();
    // Once when the row went, once when the late start found it gone.
    expect(callsOf('stop_audio_level_test')).toHaveLength(3);
    expect(callsOf('play_test_chime')).toEqual([]);
  });

  it('saves a chosen device and the switch at once, and restores them when the save fails', async () => {
    await show();
    await choose(select('Микрофон'), 'USB Mic');
    expect(callsOf('patch_quick_settings')).toEqual([{ patch: { mic_name: 'USB Mic' } }]);
    expect(select('Микрофон')?.value).toBe('USB Mic');
    expect(toast.success).toHaveBeenCalledWith('Настройка сохранена', { id: 'qs-saved' });

    const patch = deferred<QuickSettings>();
    handlers.set('patch_quick_settings', () => patch.promise);
    await act(async () => agcSwitch()?.click());
    expect(agcSwitch()?.getAttribute('aria-checked')).toBe('false');
    patch.reject('disk full');
    await settle();
    expect(agcSwitch()?.getAttribute('aria-checked')).toBe('true');
    expect(toast.error).toHaveBeenCalledWith('Настройка не сохранилась');
    expect(callsOf('patch_quick_settings')[1]).toEqual({ patch: { agc: false } });
  });

  it('logs a failed stop without troubling the user', async () => {
    handlers.set('stop_audio_level_test', () => {
      throw 'gone';
    });
    await show();
    await press('Проверить микрофон');
    await press('Остановить проверку');
    expect(console.error).toHaveBeenCalledWith('stopAudioLevelTest invoke failed:', 'gone');
    expect(toast.error).not.toHaveBeenCalled();
    expect(meters()).toHaveLength(0);
  });
});
