// The session of the home window: who is signed in, and signing in and out.
// Every component below `AuthProvider` reads it through `useAuth`. Other
// views hook into the session's edges: after-sign-in actions run with the
// user's `sub` once a stored session is restored or a sign-in succeeds,
// after-sign-out actions after every sign-out, whatever its outcome.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { endAccountSession, registerSessionCacheReset } from '../shared/account-session';
import { invoke } from '../shared/bridge';
import { useLocalization } from '../shared/LocalizationProvider';
import { isShellPresent } from '../shared/platform';
import { reportStartupPhase } from '../shared/startup';
import { loadActivationAnalytics } from './account-seam';

export type AuthStatus = 'loading' | 'authed' | 'anon';

// The signed-in user's claims as the back end answers them; `sub`
// identifies the user, the others may be null.
export interface AuthUser {
  sub: string;
  name?: string | null;
  email?: string | null;
  email_verified?: boolean | null;
  preferred_username?: string | null;
  picture?: string | null;
  [claim: string]: unknown;
}

export interface AuthSession {
  status: AuthStatus;
  user: AuthUser | null;
  login: () => Promise<AuthUser>;
  logout: () => Promise<void>;
}

export function isSignedIn(status: AuthStatus): boolean {
  return status !== 'loading' && status !== 'anon';
}

// Outside a provider: still loading, nobody signed in, actions that do nothing.
const NO_SESSION: AuthSession = {
  status: 'loading',
  user: null,
  login: () => new Promise<AuthUser>(() => {}),
  logout: () => Promise.resolve(),
};

const AuthContext = createContext<AuthSession>(NO_SESSION);

export function useAuth(): AuthSession {
  return useContext(AuthContext);
}

type AfterSignIn = (sub: string) => unknown;

const afterSignInActions = new Set<AfterSignIn>();

// Each returns the function that takes the action off again.
export function registerAfterSignIn(action: AfterSignIn): () => void {
  afterSignInActions.add(action);
  return () => afterSignInActions.delete(action);
}

// Account pages keep per-session caches; sign-out empties them. The list
// lives below the shell so the account views need not import it.
export { registerSessionCacheReset };
export const registerAfterSignOut = registerSessionCacheReset;

// Runs every action at once (a sign-out's cache resets must not wait); a
// failing one, thrown or rejected, never stops the others or the session.
function runActions<A extends unknown[]>(actions: Iterable<(...args: A) => unknown>, args: A, failureLabel: string): void {
  const report = (error: unknown) => console.warn(failureLabel, error);
  for (const action of [...actions]) {
    try {
      Promise.resolve(action(...args)).catch(report);
    } catch (error) {
      report(error);
    }
  }
}

function asUser(value: unknown): AuthUser | null {
  if (typeof value !== 'object' || value === null) return null;
  const sub = (value as { sub?: unknown }).sub;
  return typeof sub === 'string' && sub !== '' ? (value as AuthUser) : null;
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const { locale } = useLocalization();
  const [status, setStatus] = useState<AuthStatus>('loading');
  const [user, setUser] = useState<AuthUser | null>(null);
  // Goes up with every sign-out: analytics started before one are dropped.
  const signOuts = useRef(0);
  const latestLocale = useRef(locale);
  latestLocale.current = locale;

  const afterSignIn = useCallback((sub: string) => {
    runActions(afterSignInActions, [sub], '[auth] after-sign-in action failed:');
    const startedAt = signOuts.current;
    loadActivationAnalytics()
      .then((analytics) => {
        if (analytics === null || signOuts.current !== startedAt) return;
        for (const report of [analytics.reportFirstAppLaunchOnce, analytics.retryPendingOnboardingCompletedOnce]) {
          Promise.resolve()
            .then(() => report.call(analytics, sub))
            .catch(() => {});
        }
      })
      .catch(() => {});
  }, []);

  useEffect(() => {
    let mounted = true;
    const settle = (restored: AuthUser | null) => {
      if (!mounted) return;
      setUser(restored);
      setStatus(restored === null ? 'anon' : 'authed');
      if (restored !== null) afterSignIn(restored.sub);
      reportStartupPhase('auth_restored');
    };
    if (!isShellPresent()) {
      settle(null);
    } else {
      invoke('auth_session').then(
        (reply) => settle(asUser(reply)),
        (error: unknown) => {
          if (mounted) console.error('[auth] session bootstrap error:', error);
          settle(null);
        },
      );
    }
    return () => {
      mounted = false;
    };
  }, [afterSignIn]);

  const login = useCallback(async (): Promise<AuthUser> => {
    try {
      const reply = await invoke('keycloak_login', { uiLocale: latestLocale.current });
      const signedIn = asUser(reply);
      if (signedIn === null) throw new Error('sign-in answered without a user');
      setUser(signedIn);
      setStatus('authed');
      afterSignIn(signedIn.sub);
      return signedIn;
    } catch (error) {
      console.error('[auth] login error:', error);
      throw error;
    }
  }, [afterSignIn]);

  const logout = useCallback(async (): Promise<void> => {
    signOuts.current += 1;
    try {
      await invoke('keycloak_logout');
    } catch (error) {
      console.error('[auth] logout error:', error);
    }
    setUser(null);
    setStatus('anon');
    runActions(endAccountSession(), [], '[auth] after-sign-out action failed:');
  }, []);

  const session = useMemo(() => ({ status, user, login, logout }), [status, user, login, logout]);
  return <AuthContext.Provider value={session}>{children}</AuthContext.Provider>;
}
