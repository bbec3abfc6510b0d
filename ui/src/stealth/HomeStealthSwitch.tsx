// The stealth switch in the home window's title bar. The last mode known to
// the page outlives the bar (it is rebuilt with each screen), so a new bar
// starts from it and then asks the program again; so do a focused window and
// a page that becomes visible.
import { useCallback, useEffect, useRef } from 'react';
import { toast } from 'sonner';
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';
import { getStealthMode, STEALTH_ASSUMED } from '../shared/stealth';
import { usePlatformFacts } from '../shared/use-platform-facts';
import { switchStealthOptimistically, useFollowStealth, useStealthDisplay } from './stealth-display';
import { COULD_NOT_SWITCH, HEADER_TOOLTIP, HIDE_FROM_SHARING, LIMITED_HELP, LIMITED_SWITCH_LABEL, STEALTH_NAME } from './texts';

let lastKnownMode = STEALTH_ASSUMED;

// For tests: a page that has not heard the program yet.
export function forgetLastKnownStealthMode(): void {
  lastKnownMode = STEALTH_ASSUMED;
}

export function HomeStealthSwitch() {
  const { t } = useLocalization();
  const { hidesFromCapture } = usePlatformFacts();
  const display = useStealthDisplay(() => lastKnownMode);
  const { show, shown, shows } = display;
  const inFlight = useRef(false);

  const adopt = useCallback(
    (enabled: boolean) => {
      lastKnownMode = enabled;
      show(enabled);
    },
    [show],
  );
  useFollowStealth(adopt, '[home] stealth listen failed:');

  useEffect(() => {
    let mounted = true;
    const refresh = () => {
      getStealthMode().then(
        (enabled) => {
          if (mounted) adopt(enabled);
        },
        () => {},
      );
    };
    const refreshWhenVisible = () => {
      if (document.visibilityState === 'visible') refresh();
    };
    refresh();
    window.addEventListener('focus', refresh);
    document.addEventListener('visibilitychange', refreshWhenVisible);
    return () => {
      mounted = false;
      window.removeEventListener('focus', refresh);
      document.removeEventListener('visibilitychange', refreshWhenVisible);
    };
  }, [adopt]);

  const toggle = async () => {
    if (inFlight.current) return;
    const previous = shown();
    const next = !previous;
    lastKnownMode = next;
    inFlight.current = true;
    try {
      await switchStealthOptimistically({ show, shows }, next, () => {
        lastKnownMode = previous;
      });
    } catch (error) {
      console.error('[home] set_stealth_mode:', error);
      toast.error(t(COULD_NOT_SWITCH));
    } finally {
      inFlight.current = false;
    }
  };

  const on = display.enabled;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={`${t(STEALTH_NAME)}: ${t(hidesFromCapture ? HIDE_FROM_SHARING : LIMITED_SWITCH_LABEL)}`}
      title={t(hidesFromCapture ? HEADER_TOOLTIP : LIMITED_HELP)}
      data-stealth-switch
      onClick={() => void toggle()}
      className={`inline-flex h-8 shrink-0 items-center gap-1.5 rounded-md px-2 text-sm transition-colors hover:bg-accent focus-visible:outline-2 focus-visible:outline-ring ${
        on ? 'text-foreground' : 'text-muted-foreground'
      }`}
    >
      <Icon name={on ? 'visibility_off' : 'visibility'} size={18} filled={on} />
      <span className="whitespace-nowrap">{t(STEALTH_NAME)}</span>
      <span
        aria-hidden="true"
        className={`relative inline-flex h-4 w-7 shrink-0 items-center rounded-full transition-colors ${on ? 'bg-primary' : 'bg-secondary'}`}
      >
        <span
          className={`inline-block size-3 rounded-full bg-white shadow transition-transform ${on ? 'translate-x-3.5' : 'translate-x-0.5'}`}
        />
      </span>
    </button>
  );
}
