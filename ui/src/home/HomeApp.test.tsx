import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'sonner';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { HomeApp } from './HomeApp';
import { setMeetingStartAvailable } from './meeting-availability';
import { installFakeBridge, type FakeBridge } from './testing/fake-bridge';
import { acting, mountStrict, settle, waitFor } from './testing/render';

const seams = vi.hoisted(() => ({
  openSettingsModal: vi.fn(),
}));

vi.mock('./settings-seam', () => ({
  loadSettingsModule: () => Promise.resolve({ openSettingsModal: seams.openSettingsModal, SettingsModalHost: () => null }),
}));

// The meetings screen's wizard keeps listeners of its own; this file counts the shell's.
vi.mock('../settings', () => ({ FirstRunWizard: () => null }));

const USER = { sub: 'user-7', name: 'Ada' };
const SHELL_EVENTS = [
  'open-home',
  'meeting-finish-accepted',
  'meeting-finished',
  'meeting-finish-failed',
  'open-meeting',
  'open-settings',
  'tray-home-actions',
  'meeting-start-requested',
  'quick-settings-changed',
  'shortcut-action-error',
];

let bridge: FakeBridge;
let unmount: (() => Promise<void>) | undefined;
let domEvents: Array<[string, unknown]>;
const recordDomEvent = (event: Event) =>
  domEvents.push([event.type, event instanceof CustomEvent ? event.detail : 'plain']);
const DOM_EVENTS = [
  'brivaneth:meetings-refresh',
  'brivaneth:meeting-finish-accepted',
  'brivaneth:meeting-finished',
  'brivaneth:meeting-finish-failed',
  'brivaneth:meeting-finishing',
  'brivaneth:meeting-start-requested',
];

async function startHome(session: unknown = null) {
  bridge.replies.set('auth_session', () => session);
  ({ unmount } = await mountStrict(
    <LocalizationProvider forcedLocale="ru">
      <HomeApp />
    </LocalizationProvider>,
  ));
  // The first mount compiles the screens' modules: slow on a busy machine.
  await waitFor(() => screen(), 'a screen', 20_000);
  await waitFor(() => bridge.live('tray-home-actions') === 1, 'the listeners', 20_000);
}

// The sign-in screen, or the placeholder of a screen still to come.
const screen = () =>
  document.querySelector('[data-screen]')?.getAttribute('data-screen') ??
  document.querySelector('[data-placeholder]')?.getAttribute('data-placeholder');
const toasts = () => [...document.querySelectorAll('[data-sonner-toast]')].map((shown) => shown.textContent);
const toastIds = () => toast.getToasts().map((shown) => shown.id);

async function signIn() {
  bridge.replies.set('keycloak_login', () => USER);
  await acting(() => (document.querySelector('[data-screen="login"] button[data-sign-in]') as HTMLButtonElement).click());
  await waitFor(() => screen() === 'meetings', 'the meetings screen');
}

beforeEach(() => {
  window.history.replaceState(null, '', '/home.html');
  bridge = installFakeBridge();
  domEvents = [];
  for (const name of DOM_EVENTS) window.addEventListener(name, recordDomEvent);
  seams.openSettingsModal.mockReset();
  setMeetingStartAvailable(false);
});

afterEach(async () => {
  toast.dismiss();
  await unmount?.();
  unmount = undefined;
  for (const name of DOM_EVENTS) window.removeEventListener(name, recordDomEvent);
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe('home shell', { timeout: 30_000 }, () => {
  it('leaves exactly one live listener per event under strict mode', async () => {
    await startHome(USER);
    await settle();
    expect(SHELL_EVENTS.map((event) => [event, bridge.live(event)])).toEqual(SHELL_EVENTS.map((event) => [event, 1]));

    await acting(() => bridge.emit('meeting-finished', { meeting_id: 'm1' }));
    expect(domEvents).toEqual([
      ['brivaneth:meeting-finished', { meeting_id: 'm1' }],
      ['brivaneth:meetings-refresh', 'plain'],
    ]);
  });

  it('restores the session once and marks it; a failed restore signs out and is logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.replies.set('auth_session', () => {
      throw 'backend down';
    });
    ({ unmount } = await mountStrict(
      <LocalizationProvider forcedLocale="ru">
        <HomeApp />
      </LocalizationProvider>,
    ));
    await waitFor(() => screen() === 'login', 'the sign-in screen');
    expect(error).toHaveBeenCalledWith('[auth] session bootstrap error:', 'backend down');
    expect(bridge.argsOf('report_startup_phase')).toEqual([{ phase: 'auth_restored' }, { phase: 'login_ready' }]);
  });

  it('ignores navigation, start and settings events while signed out; finish events still reach the screens', async () => {
    await startHome(null);
    const address = window.location.href;
    await acting(() => {
      bridge.emit('open-home', null);
      bridge.emit('open-meeting', 'm1');
      bridge.emit('meeting-start-requested');
      bridge.emit('open-settings', 'shortcuts');
      bridge.emit('meeting-finish-failed', null);
    });
    expect(window.location.href).toBe(address);
    expect(screen()).toBe('login');
    expect(domEvents).toEqual([['brivaneth:meeting-finish-failed', null]]);

    // The refused settings request is not kept for after sign-in.
    await signIn();
    expect(seams.openSettingsModal).not.toHaveBeenCalled();
  });

  it('opens a meeting in place of the current entry; an empty id is ignored; open-home returns and refreshes', async () => {
    await startHome(USER);
    const entries = window.history.length;
    const address = window.location.href;
    await acting(() => bridge.emit('open-meeting', ''));
    expect(window.location.href).toBe(address);

    await acting(() => bridge.emit('open-meeting', 'm 1/2'));
    // The screen loads on demand: its first compile is slow on a busy machine.
    await waitFor(() => screen() === 'meeting-detail', 'the meeting detail', 20_000);
    expect(document.querySelector('[data-meeting-id]')?.getAttribute('data-meeting-id')).toBe('m 1/2');
    expect(window.history.length).toBe(entries);

    await acting(() => bridge.emit('open-home', null));
    await waitFor(() => screen() === 'meetings', 'the meetings screen');
    expect(window.history.length).toBe(entries);
    expect(domEvents).toEqual([['brivaneth:meetings-refresh', 'plain']]);
  });

  it('passes finish events with a payload on, an accepted finish as begun first, and drops those without', async () => {
    await startHome(USER);
    await acting(() => {
      bridge.emit('meeting-finish-accepted', null);
      bridge.emit('meeting-finished');
      bridge.emit('meeting-finish-accepted', { meeting_id: 'm2' });
      bridge.emit('meeting-finish-failed', { code: 'x' });
    });
    expect(domEvents).toEqual([
      ['brivaneth:meeting-finishing', 'plain'],
      ['brivaneth:meeting-finish-accepted', { meeting_id: 'm2' }],
      ['brivaneth:meetings-refresh', 'plain'],
      ['brivaneth:meeting-finish-failed', { code: 'x' }],
    ]);
  });

  it('shows a finish that began on the Start button until no meeting runs', async () => {
    let active = true;
    bridge.replies.set('meeting_active', () => active);
    bridge.replies.set('auth_session', () => USER);
    // Mounted once, as the built page runs: the list's controller does not
    // outlive the double mount of strict mode.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const container = document.body.appendChild(document.createElement('div'));
    const root = createRoot(container);
    await act(async () =>
      root.render(
        <LocalizationProvider forcedLocale="ru">
          <HomeApp />
        </LocalizationProvider>,
      ),
    );
    unmount = async () => {
      await act(async () => root.unmount());
      container.remove();
    };
    await waitFor(() => screen() === 'meetings', 'the meetings screen');
    const start = () => document.querySelector<HTMLButtonElement>('[data-start-meeting]');
    await waitFor(() => start()?.textContent === 'Идёт встреча', 'the running meeting');
    await acting(() => bridge.emit('meeting-finish-accepted', 'm2'));
    await waitFor(() => start()?.textContent === 'Завершаем…', 'the finish');
    expect(start()?.disabled).toBe(true);
    expect(start()?.getAttribute('aria-busy')).toBe('true');
    active = false;
    await acting(() => bridge.emit('meeting-finished', 'm2'));
    await waitFor(() => start()?.textContent === 'Начать', 'the Start button again');
    expect(start()?.disabled).toBe(false);
    // The next meeting is not taken for the finished one.
    active = true;
    await acting(() => bridge.emit('open-home', null));
    await waitFor(() => start()?.textContent === 'Идёт встреча', 'the next meeting');
  });

  it('keeps the meeting prompt flags in step with the session and the meetings list', async () => {
    await startHome(null);
    const flags = () => [
      bridge.argsOf('set_meeting_prompt_authenticated').map((args) => args.authenticated),
      bridge.argsOf('set_meeting_prompt_available').map((args) => args.available),
    ];
    expect(flags()).toEqual([[false], [false]]);

    // Only a signed-in user can start a meeting.
    await acting(() => setMeetingStartAvailable(true));
    expect(flags()).toEqual([[false], [false]]);

    await signIn();
    expect(flags()).toEqual([
      [false, true],
      [false, true],
    ]);
    await acting(() => setMeetingStartAvailable(false));
    expect(flags()[1]).toEqual([false, true, false]);

    await acting(() => bridge.emit('meeting-start-requested'));
    expect(domEvents).toEqual([['brivaneth:meeting-start-requested', 'plain']]);
  });

  it('warns and goes on when a prompt flag cannot be sent', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.replies.set('set_meeting_prompt_available', () => {
      throw 'window is not allowed to control meeting suggestions';
    });
    await startHome(USER);
    expect(warn).toHaveBeenCalledWith(
      '[home] meeting prompt availability sync failed:',
      'window is not allowed to control meeting suggestions',
    );
    // Sent once on mount (still restoring), then for the restored user.
    expect(bridge.argsOf('set_meeting_prompt_authenticated')).toEqual([{ authenticated: false }, { authenticated: true }]);
  });

  it('takes tray actions once listening and again at sign-in: a blocked exit shows one toast, Settings waits for sign-in', async () => {
    const pending = [
      { open_settings: false, exit_blocked: true },
      { open_settings: false, exit_blocked: true },
      { open_settings: true, exit_blocked: false },
    ];
    bridge.replies.set('take_pending_tray_home_actions', () => pending.shift() ?? { open_settings: false, exit_blocked: false });
    await startHome(null);
    await waitFor(() => toasts().length === 1, 'the toast');
    await acting(() => bridge.emit('tray-home-actions'));
    await settle();
    expect(toastIds()).toEqual(['tray-exit-blocked']);
    expect(toasts()).toEqual(['Не удалось выполнить действие. Повторите попытку.']);

    await signIn();
    await waitFor(() => seams.openSettingsModal.mock.calls.length > 0, 'the settings');
    expect(seams.openSettingsModal.mock.calls).toEqual([['general']]);
    expect(bridge.argsOf('take_pending_tray_home_actions').map((args) => args.settingsAvailable)).toEqual([false, false, true]);
  });

  it.each([
    ['shortcuts', 'shortcuts'],
    ['general', 'general'],
    ['profile', 'general'],
    [null, 'general'],
  ])('open-settings with %s opens the settings at %s', async (requested, section) => {
    await startHome(USER);
    await acting(() => bridge.emit('open-settings', requested));
    await waitFor(() => seams.openSettingsModal.mock.calls.length > 0, 'the settings');
    expect(seams.openSettingsModal.mock.calls).toEqual([[section]]);
  });

  it('shows the shortcut failure toast under its own id', async () => {
    await startHome(USER);
    await acting(() => bridge.emit('shortcut-action-error', { action: 'help' }));
    await acting(() => bridge.emit('shortcut-action-error', { action: 'help' }));
    await waitFor(() => toasts().length > 0, 'the toast');
    expect(toastIds()).toEqual(['shortcut-action-error']);
    expect(toasts()).toEqual(['Не удалось выполнить действие. Повторите попытку.']);
  });

  it('makes the window resizable only when signed in and logs the refused always-on-top request', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.replies.set('plugin:window|set_always_on_top', () => {
      throw 'Command plugin:window|set_always_on_top not allowed by ACL';
    });
    await startHome(null);
    await signIn();
    expect(bridge.argsOf('home_set_resizable')).toEqual([{ resizable: false }, { resizable: true }]);
    expect(warn).toHaveBeenCalledWith('[home] setAlwaysOnTop failed:', 'Command plugin:window|set_always_on_top not allowed by ACL');
  });
});
