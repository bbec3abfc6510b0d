// Stealth mode in the overlay's quick-settings popup. The overlay reads the
// mode when it mounts (the popup itself comes and goes) and follows it from
// then on; the row only shows and switches it.
import { useEffect } from 'react';
import { QuickSwitchRow } from '../coach/CoachSwitches';
import { getStealthMode, STEALTH_ASSUMED } from '../shared/stealth';
import { usePlatformFacts } from '../shared/use-platform-facts';
import { switchStealthOptimistically, useFollowStealth, useStealthDisplay } from './stealth-display';
import {
  LIMITED_HELP,
  LIMITED_OVERLAY_DESCRIPTION,
  OVERLAY_DESCRIPTION,
  OVERLAY_HELP,
  OVERLAY_HELP_CAPTURE_ONLY,
  STEALTH_NAME,
} from './texts';

export interface OverlayStealth {
  enabled: boolean;
  toggle: () => void;
}

export function useOverlayStealth(): OverlayStealth {
  const display = useStealthDisplay(STEALTH_ASSUMED);
  const { show, shown, shows } = display;
  useFollowStealth(show, '[overlay] stealth listen failed:');

  useEffect(() => {
    let mounted = true;
    getStealthMode().then(
      (enabled) => {
        if (mounted) show(enabled);
      },
      // The mode stays as shown: on from the start, or what an event told since.
      (error: unknown) => console.warn('[overlay] getStealthMode failed:', error),
    );
    return () => {
      mounted = false;
    };
  }, [show]);

  const toggle = () => {
    switchStealthOptimistically({ show, shows }, !shown()).catch((error: unknown) => console.warn('setStealthMode failed', error));
  };
  return { enabled: display.enabled, toggle };
}

export function OverlayStealthRow({ stealth, busy }: { stealth: OverlayStealth; busy: boolean }) {
  const { hidesFromCapture, hidesFromTaskbar } = usePlatformFacts();
  const help = !hidesFromCapture ? LIMITED_HELP : hidesFromTaskbar ? OVERLAY_HELP : OVERLAY_HELP_CAPTURE_ONLY;
  return (
    <QuickSwitchRow
      name="stealth"
      label={STEALTH_NAME}
      icon="visibility_off"
      iconFilled={stealth.enabled}
      short={hidesFromCapture ? OVERLAY_DESCRIPTION : LIMITED_OVERLAY_DESCRIPTION}
      help={help}
      checked={stealth.enabled}
      busy={busy}
      onToggle={stealth.toggle}
    />
  );
}
