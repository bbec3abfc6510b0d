// What the home window shows for the session: a spinner while it is being
// restored, the sign-in screen while nobody is signed in, the meetings list
// and meeting detail behind the account-deletion gate once signed in.
import { Suspense, useEffect, useRef } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { invoke } from '../shared/bridge';
import { isShellPresent } from '../shared/platform';
import { useAuth, type AuthStatus } from './auth';
import { AccountDeletionGate, HomeScreen, LoginScreen, MeetingDetailScreen } from './screens';
import { FullWindowSpinner } from './Spinner';

// The sign-in screen is a fixed size; the signed-in window may be resized.
function applyWindowRules(status: AuthStatus): void {
  if (!isShellPresent()) {
    console.warn('[home] getCurrentWindow unavailable, skip always-on-top:', 'the page runs outside the program');
    return;
  }
  invoke('home_set_resizable', { resizable: status !== 'anon' }).catch((error: unknown) =>
    console.warn('[home] home_set_resizable failed:', error),
  );
  // The permission set of `home` does not grant this; it is asked anyway
  // and its refusal is only logged (the window is never created on top).
  invoke('plugin:window|set_always_on_top', { label: 'home', value: false }).catch((error: unknown) =>
    console.warn('[home] setAlwaysOnTop failed:', error),
  );
}

export function HomeRoutes() {
  const { status } = useAuth();
  const applied = useRef<AuthStatus | undefined>(undefined);

  useEffect(() => {
    if (status === 'loading' || applied.current === status) return;
    applied.current = status;
    applyWindowRules(status);
  }, [status]);

  if (status === 'loading') return <FullWindowSpinner />;
  if (status === 'anon') {
    return (
      <Suspense fallback={<FullWindowSpinner />}>
        <LoginScreen />
      </Suspense>
    );
  }
  return (
    <Suspense fallback={<FullWindowSpinner />}>
      <AccountDeletionGate>
        <Suspense fallback={<FullWindowSpinner />}>
          <Routes>
            <Route path="/" element={<HomeScreen />} />
            <Route path="/meetings/:id" element={<MeetingDetailScreen />} />
            <Route path="*" element={<Navigate to="/" replace />} />
          </Routes>
        </Suspense>
      </AccountDeletionGate>
    </Suspense>
  );
}
