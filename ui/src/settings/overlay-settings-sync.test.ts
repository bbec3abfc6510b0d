import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { quickSettingsDefaults, withDefaults, type QuickSettings, type QuickSettingsPatch } from '../shared/quick-settings';
import { OVERLAY_STORAGE_KEYS, OverlaySettingsSync, autosaveRetryDelayMs, type OverlaySettingsState } from './overlay-settings-sync';

const EXAMPLE = 'Пример: я продаю облачное хранилище';

interface Harness {
  sync: OverlaySettingsSync;
  patches: QuickSettingsPatch[];
  states: OverlaySettingsState[];
  fire: (settings: Partial<QuickSettings>) => void;
  stored: QuickSettings;
  failNext: number;
}

function storage(entries: Record<string, string>): Pick<Storage, 'getItem'> {
  return { getItem: (key) => entries[key] ?? null };
}

function harness(stored: Partial<QuickSettings> | null, local: Record<string, string> = {}): Harness {
  let listener: ((settings: QuickSettings) => void) | undefined;
  const h: Harness = {
    patches: [],
    states: [],
    fire: (settings) => listener?.(withDefaults(settings)),
    stored: withDefaults(stored),
    failNext: 0,
    sync: undefined as unknown as OverlaySettingsSync,
  };
  h.sync = new OverlaySettingsSync({
    exampleUserMode: EXAMPLE,
    storage: storage(local),
    onChange: (state) => h.states.push(state),
    client: {
      get: async () => (stored === null ? null : withDefaults(stored)),
      patch: async (patch) => {
        h.patches.push(patch);
        if (h.failNext > 0) {
          h.failNext -= 1;
          throw 'настройки заняты другой записью';
        }
        h.stored = { ...h.stored, ...patch } as QuickSettings;
        return h.stored;
      },
      listen: async (callback) => {
        listener = callback;
        return () => {
          listener = undefined;
        };
      },
    },
  });
  return h;
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('overlay take-over from local storage', () => {
  const local = {
    [OVERLAY_STORAGE_KEYS.mic_name]: 'USB Mic',
    [OVERLAY_STORAGE_KEYS.loopback_name]: 'Speakers',
    [OVERLAY_STORAGE_KEYS.smart]: '1',
    [OVERLAY_STORAGE_KEYS.screenshots]: 'true',
    [OVERLAY_STORAGE_KEYS.user_mode]: EXAMPLE,
  };

  it('copies the local values once when there is no settings file', async () => {
    const h = harness(null, local);
    await h.sync.start();
    expect(h.patches).toEqual([
      { smart: true, screenshots_master: false, mic_name: 'USB Mic', loopback_name: 'Speakers', user_mode: '' },
    ]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.patches).toHaveLength(1);
  });

  it('ignores local storage when a settings file exists', async () => {
    const h = harness({ mic_name: 'Stored Mic', user_mode: EXAMPLE, stt_language_hints: ['de', 'en'] }, local);
    await h.sync.start();
    expect(h.patches).toEqual([]);
    expect(h.sync.state).toEqual({
      values: { smart: false, screenshots_master: true, mic_name: 'Stored Mic', loopback_name: '', user_mode: '' },
      sttLanguageHints: ['de', 'en'],
    });
  });

  it('stays off for the life of the page when the settings cannot be read', async () => {
    const h = harness({});
    h.sync = new OverlaySettingsSync({
      onChange: () => {},
      storage: storage({}),
      client: {
        get: () => Promise.reject('файл настроек повреждён: x'),
        patch: async (patch) => {
          h.patches.push(patch);
          return quickSettingsDefaults as QuickSettings;
        },
        listen: async () => () => {},
      },
    });
    await h.sync.start();
    h.sync.update({ smart: true });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.patches).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('quick settings: чтение упало, автосейв выключен:', 'файл настроек повреждён: x');
  });
});

describe('overlay autosave', () => {
  it('waits 300 ms after the last change and sends only what differs from the baseline', async () => {
    const h = harness({ mic_name: 'A' });
    await h.sync.start();
    h.sync.update({ smart: true });
    await vi.advanceTimersByTimeAsync(200);
    h.sync.update({ mic_name: 'B' });
    await vi.advanceTimersByTimeAsync(299);
    expect(h.patches).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.patches).toEqual([{ smart: true, mic_name: 'B' }]);
    expect(h.sync.pending).toBe(false);
  });

  it('a change undone before the wait ends sends nothing', async () => {
    const h = harness({});
    await h.sync.start();
    h.sync.update({ smart: true });
    h.sync.update({ smart: false });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.patches).toEqual([]);
    expect(h.sync.pending).toBe(false);
  });

  it('retries a refused save after 1, 2, 4, 8 and 16 s, then every 30 s', async () => {
    expect([0, 1, 2, 3, 4, 5, 6, 9].map(autosaveRetryDelayMs)).toEqual([
      1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000, 30_000,
    ]);
    const h = harness({});
    await h.sync.start();
    h.failNext = 7;
    h.sync.update({ user_mode: 'interview' });
    await vi.advanceTimersByTimeAsync(300);
    expect(h.patches).toHaveLength(1);
    for (const pause of [1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]) {
      await vi.advanceTimersByTimeAsync(pause - 1);
      const before = h.patches.length;
      await vi.advanceTimersByTimeAsync(1);
      expect(h.patches.length, `after ${pause} ms`).toBe(before + 1);
    }
    expect(h.stored.user_mode).toBe('interview');
    expect(h.sync.pending).toBe(false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.patches).toHaveLength(8);
  });

  it('stops retrying once the values are back at the baseline', async () => {
    const h = harness({});
    await h.sync.start();
    h.failNext = 1;
    h.sync.update({ smart: true });
    await vi.advanceTimersByTimeAsync(300);
    h.sync.update({ smart: false });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.patches).toEqual([{ smart: true }]);
  });

  it('sends changes made during a save in the next pass and keeps them over the reply', async () => {
    const patches: QuickSettingsPatch[] = [];
    let stored = withDefaults({});
    let release!: () => void;
    const slow = new Promise<void>((resolve) => {
      release = resolve;
    });
    const sync = new OverlaySettingsSync({
      storage: storage({}),
      onChange: () => {},
      client: {
        get: async () => withDefaults({}),
        patch: async (patch) => {
          patches.push(patch);
          if (patches.length === 1) await slow;
          stored = { ...stored, ...patch } as QuickSettings;
          return stored;
        },
        listen: async () => () => {},
      },
    });
    await sync.start();
    sync.update({ smart: true });
    await vi.advanceTimersByTimeAsync(300);
    sync.update({ mic_name: 'Headset' });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(patches).toEqual([{ smart: true }]);
    release();
    await flush();
    expect(sync.state.values.mic_name).toBe('Headset');
    await vi.advanceTimersByTimeAsync(300);
    expect(patches).toEqual([{ smart: true }, { mic_name: 'Headset' }]);
  });
});

describe('change events in the overlay', () => {
  it('never overwrite a change waiting to be saved, and never take user_mode', async () => {
    const h = harness({ user_mode: 'mine' });
    await h.sync.start();
    h.sync.update({ smart: true });
    h.fire({ smart: false, mic_name: 'Other', user_mode: 'theirs', stt_language_hints: ['fr'] });
    expect(h.sync.state.values).toMatchObject({ smart: true, mic_name: '', user_mode: 'mine' });
    expect(h.sync.state.sttLanguageHints).toEqual(['fr']);
    await vi.advanceTimersByTimeAsync(300);
    expect(h.patches).toEqual([{ smart: true }]);
  });

  it('are taken into values and baseline while nothing is pending', async () => {
    const h = harness({});
    await h.sync.start();
    h.fire({ screenshots_master: false, loopback_name: 'HDMI', user_mode: 'theirs' });
    expect(h.sync.state.values).toMatchObject({ screenshots_master: false, loopback_name: 'HDMI', user_mode: '' });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.patches).toEqual([]);
  });
});
