// The stealth row at the top of the settings card "Расширенные". Its switch
// shares the card's busy flag with the autostart switch.
import { useEffect, useId, useRef } from 'react';
import { ACTION_FAILED_TEXT } from '../home/toasts';
import { SettingsRow, Switch } from '../settings/controls';
import { SAVED } from '../settings/quick-settings-record';
import type { SharedBusy } from '../settings/slots';
import { toastFailed, toastSaved } from '../settings/toasts';
import { useLocalization } from '../shared/LocalizationProvider';
import { getStealthMode, STEALTH_ASSUMED } from '../shared/stealth';
import { usePlatformFacts } from '../shared/use-platform-facts';
import { switchStealthOptimistically, useFollowStealth, useStealthDisplay } from './stealth-display';
import { COULD_NOT_READ, LIMITED_SETTINGS_ON, SETTINGS_OFF, SETTINGS_ON, STEALTH_NAME } from './texts';

export function StealthSettingsRow({ busy, setBusy }: SharedBusy) {
  const { t } = useLocalization();
  const tRef = useRef(t);
  tRef.current = t;
  const labelId = useId();
  const { hidesFromCapture } = usePlatformFacts();
  const display = useStealthDisplay(STEALTH_ASSUMED);
  const { show, shows } = display;
  useFollowStealth(show, 'onStealthChanged listen failed:');

  useEffect(() => {
    let mounted = true;
    getStealthMode().then(
      (enabled) => {
        if (mounted) show(enabled);
      },
      (error: unknown) => {
        console.error('getStealthMode:', error);
        if (mounted) toastFailed(tRef.current(COULD_NOT_READ));
      },
    );
    return () => {
      mounted = false;
    };
  }, [show]);

  const change = async (next: boolean) => {
    setBusy(true);
    try {
      await switchStealthOptimistically({ show, shows }, next);
      toastSaved(t(SAVED));
    } catch (error) {
      console.error('setStealthMode:', error);
      toastFailed(t(ACTION_FAILED_TEXT));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsRow labelId={labelId} title={t(STEALTH_NAME)} description={t(display.enabled ? (hidesFromCapture ? SETTINGS_ON : LIMITED_SETTINGS_ON) : SETTINGS_OFF)}>
      <Switch labelledBy={labelId} checked={display.enabled} disabled={busy} onChange={(next) => void change(next)} />
    </SettingsRow>
  );
}
