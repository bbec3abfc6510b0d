import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalizationProvider, useLocalization } from '../shared/LocalizationProvider';
import { AuthProvider, registerAfterSignIn, registerAfterSignOut, registerSessionCacheReset, useAuth, type AuthSession } from './auth';
import { installFakeBridge, type FakeBridge } from './testing/fake-bridge';
import { acting, mountStrict, waitFor } from './testing/render';

const analytics = vi.hoisted(() => ({
  reportFirstAppLaunchOnce: vi.fn(),
  retryPendingOnboardingCompletedOnce: vi.fn(),
  loaded: undefined as undefined | Promise<unknown>,
}));

vi.mock('./account-seam', () => ({
  loadActivationAnalytics: () => analytics.loaded ?? Promise.resolve(analytics),
}));

const USER = { sub: 'user-7', name: 'Ada' };

let bridge: FakeBridge;
let unmount: (() => Promise<void>) | undefined;
let session: AuthSession | undefined;
let locale = '';

function Probe() {
  session = useAuth();
  locale = useLocalization().locale;
  return null;
}

async function startSession(restored: unknown) {
  bridge.replies.set('auth_session', () => restored);
  ({ unmount } = await mountStrict(
    <LocalizationProvider forcedLocale="ko">
      <AuthProvider>
        <Probe />
      </AuthProvider>
    </LocalizationProvider>,
  ));
  return waitFor(() => session?.status !== 'loading' && session, 'the session');
}

beforeEach(() => {
  bridge = installFakeBridge();
  session = undefined;
  analytics.reportFirstAppLaunchOnce.mockReset();
  analytics.retryPendingOnboardingCompletedOnce.mockReset();
  analytics.loaded = undefined;
});

afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe('session', { timeout: 30_000 }, () => {
  it.each([
    ['a user record', USER, 'authed', USER],
    ['null', null, 'anon', null],
    ['a record without a subject', { name: 'x' }, 'anon', null],
  ])('a restore answering %s makes the session %s', async (_case, restored, status, user) => {
    const current = await startSession(restored);
    expect([current.status, current.user]).toEqual([status, user]);
    expect(bridge.argsOf('report_startup_phase')).toEqual([{ phase: 'auth_restored' }]);
  });

  it('reports a restored user to the activation analytics, failures ignored', async () => {
    analytics.reportFirstAppLaunchOnce.mockImplementation(() => {
      throw new Error('offline');
    });
    await startSession(USER);
    await waitFor(() => analytics.retryPendingOnboardingCompletedOnce.mock.calls.length > 0, 'the analytics');
    expect(analytics.reportFirstAppLaunchOnce.mock.calls).toEqual([['user-7']]);
    expect(analytics.retryPendingOnboardingCompletedOnce.mock.calls).toEqual([['user-7']]);
  });

  it('signs in with the UI language and reports the new user', async () => {
    bridge.replies.set('keycloak_login', () => USER);
    const anon = await startSession(null);
    await waitFor(() => locale === 'ko', 'the UI language');
    await acting(() => void anon.login());
    expect(bridge.argsOf('keycloak_login')).toEqual([{ uiLocale: 'ko' }]);
    expect([session?.status, session?.user]).toEqual(['authed', USER]);
    await waitFor(() => analytics.reportFirstAppLaunchOnce.mock.calls.length > 0, 'the analytics');
  });

  it('logs a failed sign-in and passes it to the caller', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.replies.set('keycloak_login', () => {
      throw 'cancelled';
    });
    const anon = await startSession(null);
    await expect(anon.login()).rejects.toBe('cancelled');
    expect(error).toHaveBeenCalledWith('[auth] login error:', 'cancelled');
    expect(session?.status).toBe('anon');
  });

  it('signs out even when the back end fails, and empties the per-session caches', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reset = vi.fn();
    const unregister = registerSessionCacheReset(reset);
    bridge.replies.set('keycloak_logout', () => {
      throw 'revocation failed';
    });
    const authed = await startSession(USER);
    await acting(() => void authed.logout());
    unregister();
    expect([session?.status, session?.user]).toEqual(['anon', null]);
    expect(error).toHaveBeenCalledWith('[auth] logout error:', 'revocation failed');
    expect(reset).toHaveBeenCalledTimes(1);
  });

  it('drops the analytics of a session that was signed out before they loaded', async () => {
    let load: (module: unknown) => void = () => {};
    analytics.loaded = new Promise((resolve) => {
      load = resolve;
    });
    const authed = await startSession(USER);
    await acting(() => void authed.logout());
    await acting(() => load(analytics));
    expect(analytics.reportFirstAppLaunchOnce).not.toHaveBeenCalled();
    expect(analytics.retryPendingOnboardingCompletedOnce).not.toHaveBeenCalled();
  });

  it('runs the after-sign-in actions with the user after a restore and after each sign-in; a failing one stops nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen: string[] = [];
    const off = [
      registerAfterSignIn(() => {
        throw new Error('broken');
      }),
      registerAfterSignIn(() => Promise.reject(new Error('offline'))),
      registerAfterSignIn((sub) => void seen.push(sub)),
    ];
    bridge.replies.set('keycloak_login', () => ({ sub: 'user-8' }));
    const restored = await startSession(USER);
    expect(seen).toEqual(['user-7']);
    await acting(() => void restored.logout());
    await acting(() => void session?.login());
    for (const unregister of off) unregister();
    expect(seen).toEqual(['user-7', 'user-8']);
    expect(session?.status).toBe('authed');
    expect(warn.mock.calls.map(([label]) => label)).toEqual(Array(4).fill('[auth] after-sign-in action failed:'));
  });

  it('runs the after-sign-out actions after every sign-out, at once, even when one fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let outs = 0;
    const off = [
      registerAfterSignOut(() => {
        throw new Error('broken');
      }),
      registerAfterSignOut(() => {
        outs += 1;
      }),
    ];
    bridge.replies.set('keycloak_login', () => USER);
    const authed = await startSession(USER);
    await acting(() => void authed.logout());
    await acting(() => void session?.login());
    await acting(() => void session?.logout());
    for (const unregister of off) unregister();
    expect(outs).toBe(2);
    expect(warn).toHaveBeenCalledWith('[auth] after-sign-out action failed:', new Error('broken'));
    // Taken off again: a later sign-out no longer runs it.
    await acting(() => void session?.logout());
    expect(outs).toBe(2);
  });

  it('outside a provider reads as still loading, with actions that do nothing', async () => {
    function SessionProbe() {
      session = useAuth();
      return null;
    }
    ({ unmount } = await mountStrict(<SessionProbe />));
    expect([session?.status, session?.user]).toEqual(['loading', null]);
    await expect(session?.logout()).resolves.toBeUndefined();
    void session?.login();
    expect(bridge.calls).toEqual([]);
  });
});
