import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deferred,
  installFakeBridge,
  removeFakeBridge,
  render,
  settle,
  waitFor,
  type FakeBridge,
  type Rendered,
} from '../settings/testing/fake-bridge';
import { LocalizationProvider, useLocalization, type Localization } from './LocalizationProvider';
import * as locales from './locales';

// Catalogue loads are scripted per test; by default they load for real.
vi.mock('./locales', async (original) => {
  const actual = await original<typeof import('./locales')>();
  return { ...actual, loadCatalog: vi.fn(actual.loadCatalog) };
});
const loadCatalog = vi.mocked(locales.loadCatalog);
const realLoad = (await vi.importActual<typeof import('./locales')>('./locales')).loadCatalog;

let bridge: FakeBridge;
let view: Rendered | undefined;
let current: Localization | undefined;

function Probe() {
  current = useLocalization();
  return <p data-testid="probe">{current.t('Настройки')}</p>;
}

const probeText = () => view?.container.querySelector('[data-testid="probe"]')?.textContent;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('get_quick_settings', () => ({ ui_locale: 'de' }));
  bridge.on('patch_quick_settings', (args) => ({ ...(args.patch as object) }));
  loadCatalog.mockImplementation(realLoad);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  current = undefined;
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe('LocalizationProvider', () => {
  it('shows the loading screen, then the stored language', async () => {
    const german = deferred<locales.Messages>();
    loadCatalog.mockImplementation((tag) => (tag === 'de' ? german.promise : realLoad(tag)));
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    await settle();
    expect(view.container.querySelector('[role="status"]')?.getAttribute('aria-label')).toBe('Loading');
    expect(probeText()).toBeUndefined();
    german.resolve(await realLoad('de'));
    await waitFor(() => probeText() === 'Einstellungen', 'German texts');
    expect(current?.locale).toBe('de');
    expect(current?.ready).toBe(true);
    expect(document.documentElement.lang).toBe('de');
  });

  it('translates with placeholders and falls back to the key', async () => {
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    await waitFor(() => current?.ready, 'a catalogue');
    expect(current?.t('errors.internal_error', {})).toBe('Etwas ist schiefgelaufen. Referenzcode: {request_id}');
    expect(current?.t('errors.internal_error', { request_id: 'A7' })).toBe('Etwas ist schiefgelaufen. Referenzcode: A7');
    expect(current?.t('Текст, которого нет ни в одном каталоге')).toBe('Текст, которого нет ни в одном каталоге');
  });

  it('outside a provider the hook refuses', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useLocalization must be used inside LocalizationProvider');
  });

  it('of two quick language choices only the second applies, and the first is never stored', async () => {
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    await waitFor(() => current?.ready, 'a catalogue');
    const slowFrench = deferred<locales.Messages>();
    loadCatalog.mockImplementation((tag) => (tag === 'fr' ? slowFrench.promise : realLoad(tag)));
    const first = current!.selectLocale('fr');
    const second = current!.selectLocale('ja-JP');
    await expect(second).resolves.toBe('ja');
    slowFrench.resolve(await realLoad('fr'));
    await expect(first).resolves.toBe('fr');
    await settle();
    expect(current?.locale).toBe('ja');
    expect(probeText()).toBe('設定');
    expect(bridge.argsOf('patch_quick_settings')).toEqual([
      { patch: { ui_locale: 'ja', ui_locale_initialized: true, ui_locale_pending_sync: false } },
    ]);
  });

  it('a choice whose save is overtaken by a later request is stored but not applied', async () => {
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    await waitFor(() => current?.ready, 'a catalogue');
    bridge.echo = false;
    const save = deferred<unknown>();
    bridge.on('patch_quick_settings', () => save.promise);
    const korean = deferred<locales.Messages>();
    loadCatalog.mockImplementation((tag) => (tag === 'ko' ? korean.promise : realLoad(tag)));
    const choice = current!.selectLocale('fr');
    await waitFor(() => bridge.argsOf('patch_quick_settings').length === 1, 'the save');
    // Another window's change arrives meanwhile and starts a newer load.
    bridge.fire('quick-settings-changed', { ui_locale: 'ko' });
    save.resolve({ ui_locale: 'fr' });
    await expect(choice).resolves.toBe('fr');
    await settle();
    expect(current?.locale).toBe('de');
    korean.resolve(await realLoad('ko'));
    await waitFor(() => current?.locale === 'ko', 'the newer language');
  });

  it('a refused save rejects and keeps the language', async () => {
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    await waitFor(() => current?.ready, 'a catalogue');
    bridge.on('patch_quick_settings', () => {
      throw 'настройки заняты другой записью';
    });
    await expect(current!.selectLocale('fr')).rejects.toBe('настройки заняты другой записью');
    expect(current?.locale).toBe('de');
  });

  it('follows changes made in other windows', async () => {
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    await waitFor(() => current?.ready, 'a catalogue');
    bridge.fire('quick-settings-changed', { ui_locale: 'es' });
    await waitFor(() => probeText() === 'Configuración', 'Spanish texts');
  });

  it.each([
    ['the first catalogue fails', () => bridge.on('get_quick_settings', () => ({ ui_locale: 'de' })), ['de'], '[locale] initial catalog failed:'],
    [
      'the settings and then English fail',
      () =>
        bridge.on('get_quick_settings', () => {
          throw 'файл настроек повреждён: x';
        }),
      ['en'],
      '[locale] English fallback catalog failed:',
    ],
  ])('shows the failure screen when %s', async (_case, arrange, failing, label) => {
    arrange();
    loadCatalog.mockImplementation((tag) => (failing.includes(tag) ? Promise.reject(new Error('offline')) : realLoad(tag)));
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    const alert = await waitFor(() => view?.container.querySelector('[role="alert"]'), 'the failure screen');
    expect(alert.textContent).toContain('An error occurred during loading.');
    expect(alert.querySelector('button')?.textContent).toBe('Restart');
    expect(console.warn).toHaveBeenCalledWith(label, expect.any(Error));
  });

  it('a settings read failure falls back to English', async () => {
    bridge.on('get_quick_settings', () => {
      throw 'настройки не прочитались: EACCES';
    });
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    await waitFor(() => probeText() === 'Settings', 'English texts');
    expect(console.warn).toHaveBeenCalledWith('[locale] settings read failed; using English:', 'настройки не прочитались: EACCES');
  });

  it('a failed later catalogue keeps the one applied', async () => {
    view = render(
      <LocalizationProvider>
        <Probe />
      </LocalizationProvider>,
    );
    await waitFor(() => probeText() === 'Einstellungen', 'German texts');
    loadCatalog.mockImplementation(() => Promise.reject(new Error('offline')));
    bridge.fire('quick-settings-changed', { ui_locale: 'fr' });
    await settle();
    expect(console.warn).toHaveBeenCalledWith('[locale] settings event catalog failed:', expect.any(Error));
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    expect(probeText()).toBe('Einstellungen');
  });

  it('a forced review language neither reads nor watches the settings', async () => {
    view = render(
      <LocalizationProvider forcedLocale="en-XA">
        <Probe />
      </LocalizationProvider>,
    );
    await waitFor(() => probeText() === locales.pseudoLocalize('Settings'), 'pseudo texts');
    expect(current?.locale).toBe('en');
    expect(document.documentElement.lang).toBe('en-XA');
    expect(bridge.calls.map((call) => call.cmd)).toEqual([]);
  });
});
