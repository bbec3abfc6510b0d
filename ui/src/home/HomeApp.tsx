// The home window's application: session, router, the bridges that turn
// back-end events into navigation and toasts, and the screens.
import { lazy, Suspense } from 'react';
import { HashRouter } from 'react-router-dom';
import { useLocalization } from '../shared/LocalizationProvider';
import { useShortcutContext } from '../shortcuts';
import { AuthProvider } from './auth';
import { HistoryPositionProvider } from './history-position';
import { HomeEventBridge } from './HomeEventBridge';
import { HomeRoutes } from './HomeRoutes';
import { MeetingPromptSync } from './MeetingPromptSync';
import { SettingsHost } from './settings';
import { ThemeSync } from './ThemeSync';
import { HomeToaster, showActionFailedToast } from './toasts';
import { TrayActionsBridge } from './TrayActionsBridge';
import { useBridgeListener } from './use-bridge-listener';

// The profiles dialog and its PDF and ZIP readers come in their own chunk.
const ProfilesDialogHost = lazy(() => import('../profiles/ProfilesDialogHost'));

export function HomeApp() {
  useShortcutContext();
  const { locale, t } = useLocalization();
  // Renewed with the language, so the toast speaks the current one.
  useBridgeListener('shortcut-action-error', () => showActionFailedToast('shortcut-action-error', t), '[home] shortcut-action-error listen failed:', {
    deps: [locale],
  });

  return (
    <AuthProvider>
      <HashRouter>
        <HistoryPositionProvider>
          <HomeEventBridge />
          <MeetingPromptSync />
          <TrayActionsBridge />
          <ThemeSync />
          <HomeRoutes />
          <SettingsHost />
          <Suspense fallback={null}>
            <ProfilesDialogHost />
          </Suspense>
        </HistoryPositionProvider>
      </HashRouter>
      <HomeToaster />
    </AuthProvider>
  );
}
