import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthProvider, useAuth, type AuthStatus } from '../home/auth';
import { installFakeBridge, type FakeBridge } from '../home/testing/fake-bridge';
import { mountStrict } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { forgetPlatformFacts } from '../shared/platform';
import { EFFECT_OFF_LABEL } from './background/BackgroundEffect';
import { LOCAL_SERVER_TEXT, TIMEOUT_TEXT } from './login-errors';
import LoginScreen, {
  ADDRESS_ON_CONSOLE_TEXT,
  BACKEND_UNREACHABLE_TEXT,
  HINT_TEXTS,
  RECORDING_NOTICE_LABEL,
  RECORDING_NOTICE_PARAGRAPHS,
  REOPEN_LABEL,
} from './LoginScreen';

vi.mock('../home/account-seam', () => ({ loadActivationAnalytics: () => Promise.resolve(null) }));

const USER = { sub: 'user-a', name: 'Ada Example' };

let bridge: FakeBridge;
let unmount: (() => Promise<void>) | undefined;
let status: AuthStatus | undefined;
// The answers of the sign-in commands, settled by the test.
let logins: Array<{ resolve: (user: unknown) => void; reject: (error: unknown) => void }>;

function Probe() {
  status = useAuth().status;
  return null;
}

// Real turns of the event loop (catalogue loads) while the timers are fake.
const { setImmediate: nextTurn } = globalThis as unknown as { setImmediate: (run: () => void) => void };

async function turn(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise<void>((resolve) => nextTurn(resolve));
    });
  }
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await turn(1);
}

// Bounded by the real clock: loading a catalogue takes real time.
async function until(check: () => boolean, what: string) {
  const deadline = Date.now() + 5_000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await turn(1);
  }
}

async function mountScreen() {
  ({ unmount } = await mountStrict(
    <LocalizationProvider forcedLocale="ru">
      <AuthProvider>
        <LoginScreen />
        <Probe />
      </AuthProvider>
    </LocalizationProvider>,
  ));
  await until(() => status === 'anon' && document.documentElement.lang === 'ru', 'the signed-out session in Russian');
}

// Text as read aloud: the icon ligatures are hidden from it.
function visibleText(element: Element | null | undefined): string | null {
  if (!element) return null;
  const copy = element.cloneNode(true) as Element;
  for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
  return copy.textContent;
}

const signInButton = () => document.querySelector('[data-screen="login"] button[data-sign-in]') as HTMLButtonElement;
const alertText = () => visibleText(document.querySelector('[role="alert"]'));
const hintText = () => document.querySelector('[data-hint]')?.textContent ?? null;
const buttonNamed = (name: string) => [...document.querySelectorAll('button')].find((button) => button.textContent === name);
const press = (button: HTMLElement | undefined) => act(async () => button?.click());

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  window.history.replaceState(null, '', '/home.html');
  document.documentElement.lang = '';
  logins = [];
  status = undefined;
  bridge = installFakeBridge({
    keycloak_login: () => new Promise((resolve, reject) => logins.push({ resolve, reject })),
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
  forgetPlatformFacts();
});

describe('sign-in screen', { timeout: 30_000 }, () => {
  it('starts one attempt for two quick presses, hints at 3 s and 20 s, gives up its wait at 90 s, and a late success still signs in', async () => {
    await mountScreen();
    await act(async () => {
      signInButton().click();
      signInButton().click();
    });
    await turn();
    expect(bridge.argsOf('keycloak_login')).toEqual([{ uiLocale: 'ru' }]);
    expect([signInButton().disabled, visibleText(signInButton())]).toEqual([true, 'Открываем браузер…']);
    await press(signInButton());
    expect(bridge.argsOf('keycloak_login')).toHaveLength(1);

    await advance(2_999);
    expect(hintText()).toBeNull();
    await advance(1);
    expect(hintText()).toBe(`${HINT_TEXTS[0]}${REOPEN_LABEL}`);
    await advance(17_000);
    expect(hintText()).toBe(`${HINT_TEXTS[1]}${REOPEN_LABEL}`);

    await advance(70_000);
    expect(alertText()).toBe(TIMEOUT_TEXT);
    expect([signInButton().disabled, visibleText(signInButton()), hintText()]).toEqual([false, 'Войти', null]);

    // The back end finished that sign-in within its own limit.
    await act(async () => logins[0]?.resolve(USER));
    await until(() => status === 'authed', 'the signed-in session');
  });

  it('"Open again" starts a second attempt; the first one can still sign the user in', async () => {
    await mountScreen();
    await press(signInButton());
    await advance(3_000);
    await press(buttonNamed(REOPEN_LABEL));
    await turn();
    expect(bridge.argsOf('keycloak_login')).toHaveLength(2);
    expect([signInButton().disabled, hintText(), alertText()]).toEqual([true, null, null]);

    await act(async () => logins[0]?.resolve(USER));
    await until(() => status === 'authed', 'the signed-in session');
  });

  it('an abandoned attempt that fails later leaves the new attempt running; its own failure shows the mapped text', async () => {
    await mountScreen();
    await press(signInButton());
    await advance(3_000);
    await press(buttonNamed(REOPEN_LABEL));
    await turn();

    await act(async () => logins[0]?.reject('keycloak error: access_denied — unknown error'));
    await turn();
    expect([signInButton().disabled, alertText()]).toEqual([true, null]);
    // A third press is still refused while the second attempt runs.
    await press(signInButton());
    expect(bridge.argsOf('keycloak_login')).toHaveLength(2);
    await advance(3_000);
    expect(hintText()).toBe(`${HINT_TEXTS[0]}${REOPEN_LABEL}`);

    await act(async () => logins[1]?.reject('oauth server: Address already in use'));
    await turn();
    expect(alertText()).toBe(LOCAL_SERVER_TEXT);
    expect([signInButton().disabled, hintText(), status]).toEqual([false, null, 'anon']);
    // The button can be pressed again at once.
    await press(signInButton());
    await turn();
    expect(bridge.argsOf('keycloak_login')).toHaveLength(3);
    expect(alertText()).toBeNull();
  });

  it('fixes the window frame while shown, marks its start, closes the window and forgets a running attempt when it goes', async () => {
    await mountScreen();
    const frame = () =>
      bridge.calls
        .filter((call) => call.cmd === 'plugin:window|set_resizable' || call.cmd === 'plugin:window|set_maximizable')
        .map((call) => `${call.cmd.split('|')[1]}=${String(call.args.value)}`);
    expect(frame().slice(-2)).toEqual(['set_resizable=false', 'set_maximizable=false']);
    expect(bridge.argsOf('report_startup_phase').filter((args) => args.phase === 'login_ready')).toHaveLength(1);

    await press(document.querySelector('button[aria-label="Закрыть окно"]') as HTMLElement);
    expect(bridge.argsOf('home_close')).toHaveLength(1);

    await press(signInButton());
    expect(vi.getTimerCount()).toBe(3);
    await unmount?.();
    unmount = undefined;
    expect(frame().slice(-2)).toEqual(['set_resizable=true', 'set_maximizable=true']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('switches the interface language through the settings, and signs in in that language', async () => {
    bridge.replies.set('patch_quick_settings', (args) => ({ ...(args.patch as object) }));
    await mountScreen();
    const select = document.querySelector('select') as HTMLSelectElement;
    expect([select.getAttribute('aria-label'), select.value]).toEqual(['Язык интерфейса', 'ru']);
    await act(async () => {
      select.value = 'de';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await until(() => visibleText(signInButton()) === 'Anmelden', 'the German texts');
    expect(bridge.argsOf('patch_quick_settings')).toEqual([
      { patch: { ui_locale: 'de', ui_locale_initialized: true, ui_locale_pending_sync: false } },
    ]);
    expect((document.querySelector('select') as HTMLSelectElement).getAttribute('aria-label')).toBe('Sprache der Oberfläche');
    await press(signInButton());
    await turn();
    expect(bridge.argsOf('keycloak_login')).toEqual([{ uiLocale: 'de' }]);
  });

  it.each([
    ['?d=h&bg=lightrays', 'h', 'lightrays'],
    ['?d=q', 'i', 'aurora'],
  ])('the address %s shows layout %s over %s; without WebGL the effect switches itself off', async (search, layout, background) => {
    window.history.replaceState(null, '', `/home.html${search}`);
    await mountScreen();
    expect(document.querySelector('[data-screen="login"]')?.getAttribute('data-layout')).toBe(layout);
    expect(document.querySelector('[data-background]')?.getAttribute('data-background')).toBe(background);
    expect(document.querySelector('canvas')).toBeNull();
    expect(console.warn).toHaveBeenCalledWith(EFFECT_OFF_LABEL, new Error('WebGL 2 is unavailable'));
    await press(signInButton());
    expect(bridge.argsOf('keycloak_login')).toHaveLength(1);
  });

  it('shows the note on recording other participants until closed', async () => {
    await mountScreen();
    await press(buttonNamed(RECORDING_NOTICE_LABEL));
    const dialog = document.querySelector('[role="dialog"]');
    expect(dialog?.querySelector('h2')?.textContent).toBe(RECORDING_NOTICE_LABEL);
    expect([...(dialog?.querySelectorAll('p') ?? [])].map((paragraph) => paragraph.textContent)).toEqual([...RECORDING_NOTICE_PARAGRAPHS]);
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  describe('the backend out of reach', () => {
    const BACKEND = 'http://127.0.0.1:9';
    const unreachableNotice = () => visibleText(document.querySelector('[data-backend-unreachable]'));
    const statusCalls = () => bridge.argsOf('plugin:app|backend_status');

    it('says so with its address, asks again when Sign in is pressed and goes once the backend answers', async () => {
      let reachable = false;
      bridge.replies.set('plugin:app|backend_status', () => ({ url: BACKEND, reachable }));
      await mountScreen();
      await until(() => unreachableNotice() !== null, 'the notice');
      expect(unreachableNotice()).toBe(BACKEND_UNREACHABLE_TEXT.replace('{url}', BACKEND));
      expect(unreachableNotice()).toContain(BACKEND);
      const asked = statusCalls().length;
      expect(statusCalls().every((args) => Object.keys(args).length === 0)).toBe(true);

      reachable = true;
      await press(signInButton());
      await turn();
      expect(statusCalls()).toHaveLength(asked + 1);
      expect(bridge.argsOf('keycloak_login')).toHaveLength(1);
      expect(unreachableNotice()).toBeNull();

      // Reachable now: a later press does not ask again.
      await act(async () => logins[0]?.reject('keycloak error: cancelled'));
      await turn();
      await press(signInButton());
      await turn();
      expect(statusCalls()).toHaveLength(asked + 1);
    });

    it('keeps the notice while the backend stays out of reach, and the sign-in still starts', async () => {
      bridge.replies.set('plugin:app|backend_status', () => ({ url: BACKEND, reachable: false }));
      await mountScreen();
      await until(() => unreachableNotice() !== null, 'the notice');
      await press(signInButton());
      await turn();
      expect(unreachableNotice()).toContain(BACKEND);
      expect(bridge.argsOf('keycloak_login')).toHaveLength(1);
    });

    it.each([
      ['reachable', { url: BACKEND, reachable: true }],
      ['a reply without the flag', { url: BACKEND }],
      ['a failed call', new Error('Command plugin:app|backend_status not found')],
    ])('shows nothing for %s', async (_case, reply) => {
      bridge.replies.set('plugin:app|backend_status', () => {
        if (reply instanceof Error) throw reply;
        return reply;
      });
      await mountScreen();
      await until(() => statusCalls().length > 0, 'the check');
      await turn();
      expect(unreachableNotice()).toBeNull();
    });
  });

  describe('a program that opens no browser', () => {
    const consoleNote = () => visibleText(document.querySelector('[data-address-on-console]'));

    it('says while the sign-in waits that the address is on the console', async () => {
      bridge.replies.set('plugin:app|platform_facts', () => ({ os: 'linux', native_geometry: false, opens_browser: false }));
      await mountScreen();
      await turn();
      expect(consoleNote()).toBeNull();
      await press(signInButton());
      await turn();
      expect(consoleNote()).toBe(ADDRESS_ON_CONSOLE_TEXT);
      await act(async () => logins[0]?.reject('oauth server: Address already in use'));
      await turn();
      expect(consoleNote()).toBeNull();
    });

    it.each([
      ['the program opens one', { os: 'linux', native_geometry: false, opens_browser: true }],
      ['the program does not say', { os: 'linux', native_geometry: false }],
    ])('says nothing of the console when %s', async (_case, facts) => {
      bridge.replies.set('plugin:app|platform_facts', () => facts);
      await mountScreen();
      await press(signInButton());
      await turn();
      expect(signInButton().disabled).toBe(true);
      expect(consoleNote()).toBeNull();
    });
  });
});
