// Settings and tray actions meant for the home window: the tray's Settings
// item and a tray exit that gave up, the overlay's request to open the
// settings at a section.
import { useCallback, useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { invoke } from '../shared/bridge';
import { useLocalization } from '../shared/LocalizationProvider';
import { isShellPresent } from '../shared/platform';
import { isSignedIn, useAuth, type AuthStatus } from './auth';
import { openSettingsAt, settingsSectionOf } from './settings';
import { showActionFailedToast } from './toasts';
import { useBridgeListener, useLatest } from './use-bridge-listener';

interface TrayHomeActionsReply {
  open_settings?: unknown;
  exit_blocked?: unknown;
}

export function TrayActionsBridge() {
  const { status } = useAuth();
  const latestStatus = useLatest(status);
  const { t } = useLocalization();
  const latestT = useLatest(t);
  const navigate = useLatest(useNavigate());
  const pathname = useLatest(useLocation().pathname);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const openSettings = useCallback(
    (requested: unknown) => {
      if (!isSignedIn(latestStatus.current)) return;
      if (pathname.current !== '/') void navigate.current('/');
      openSettingsAt(settingsSectionOf(requested)).catch((error: unknown) =>
        console.error('[home] settings open failed:', error),
      );
    },
    [latestStatus, navigate, pathname],
  );

  const takeActions = useCallback(() => {
    if (!isShellPresent()) return;
    invoke<TrayHomeActionsReply | null>('take_pending_tray_home_actions', {
      settingsAvailable: isSignedIn(latestStatus.current),
    }).then(
      (reply) => {
        if (!mounted.current) return;
        if (reply?.open_settings === true) openSettings('general');
        if (reply?.exit_blocked === true) showActionFailedToast('tray-exit-blocked', latestT.current);
      },
      (error: unknown) => console.error('[home] tray actions failed:', error),
    );
  }, [latestStatus, latestT, openSettings]);

  useBridgeListener('open-settings', openSettings, '[home] settings listener failed:');
  // Actions queued while the page was loading are taken as soon as we listen.
  useBridgeListener('tray-home-actions', takeActions, '[home] settings listener failed:', { onRegistered: takeActions });

  // Signing in delivers a Settings request left pending while signed out.
  const previousStatus = useRef<AuthStatus | undefined>(undefined);
  useEffect(() => {
    if (status === 'authed' && previousStatus.current !== 'authed') takeActions();
    previousStatus.current = status;
  }, [status, takeActions]);

  return null;
}
