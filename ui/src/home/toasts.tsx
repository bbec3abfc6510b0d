// The page's one toaster and the shell's two fixed toasts. A fixed id makes
// a repeated cause replace its toast instead of stacking another.
import type { CSSProperties } from 'react';
import { toast, Toaster } from 'sonner';
import { useResolvedTheme } from '../shared/theme';

export { toast };

export const ACTION_FAILED_TEXT = 'Не удалось выполнить действие. Повторите попытку.';
export type ActionFailedToastId = 'tray-exit-blocked' | 'shortcut-action-error';

export const TOAST_DURATION_MS = 2_600;
const TOAST_MAX_WIDTH_PX = 440;

export function showActionFailedToast(id: ActionFailedToastId, t: (source: string) => string): void {
  toast(t(ACTION_FAILED_TEXT), { id });
}

const toasterStyle = { '--width': `${TOAST_MAX_WIDTH_PX}px` } as CSSProperties;
const toastStyle: CSSProperties = {
  width: 'fit-content',
  maxWidth: TOAST_MAX_WIDTH_PX,
  background: 'var(--popover)',
  color: 'var(--popover-foreground)',
  borderColor: 'var(--border)',
  fontFamily: 'var(--font-sans)',
};

export function HomeToaster() {
  const theme = useResolvedTheme();
  return (
    <Toaster
      position="bottom-right"
      duration={TOAST_DURATION_MS}
      theme={theme}
      style={toasterStyle}
      toastOptions={{ style: toastStyle }}
    />
  );
}
