// The window buttons of the frameless home window.
import { invoke } from '../shared/bridge';
import { useLocalization } from '../shared/LocalizationProvider';
import { useMinimizeFlow } from '../stealth/minimize-flow';
import { Icon } from './Icon';

export const MINIMIZE_LABEL = 'Свернуть окно';
export const MAXIMIZE_LABEL = 'Развернуть или восстановить окно';
export const CLOSE_LABEL = 'Закрыть окно';

const baseClass =
  'inline-flex size-8 items-center justify-center rounded-md text-muted-foreground transition-colors focus-visible:outline-2 focus-visible:outline-ring';
const buttonClass = `${baseClass} hover:bg-accent hover:text-accent-foreground`;

// Minimising checks first that stealth mode would not leave the window
// without a way back.
export function MinimizeButton() {
  const { t } = useLocalization();
  const minimize = useMinimizeFlow();
  return (
    <>
      <button type="button" className={buttonClass} aria-label={t(MINIMIZE_LABEL)} title={t(MINIMIZE_LABEL)} onClick={minimize.onClick}>
        <Icon name="remove" />
      </button>
      {/* The hint is portalled out of the bar, but its presses still bubble
          to the bar through React: none of them starts a window drag. */}
      {minimize.hint !== null && <span onMouseDown={(event) => event.stopPropagation()}>{minimize.hint}</span>}
    </>
  );
}

export function MaximizeButton() {
  const { t } = useLocalization();
  return (
    <button
      type="button"
      className={buttonClass}
      aria-label={t(MAXIMIZE_LABEL)}
      title={t(MAXIMIZE_LABEL)}
      onClick={() => {
        invoke('home_toggle_maximize').catch((error: unknown) => console.error('[home] home_toggle_maximize failed:', error));
      }}
    >
      <Icon name="crop_square" size={18} />
    </button>
  );
}

export function CloseButton() {
  const { t } = useLocalization();
  return (
    <button
      type="button"
      className={`${baseClass} hover:bg-destructive hover:text-destructive-foreground`}
      aria-label={t(CLOSE_LABEL)}
      title={t(CLOSE_LABEL)}
      onClick={() => {
        invoke('home_close').catch((error: unknown) => console.error('[home] home_close failed:', error));
      }}
    >
      <Icon name="close" />
    </button>
  );
}
