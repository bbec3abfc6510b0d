// A short notice of the overlay (a shortcut action that failed): one at a
// time, gone after a few seconds or when dismissed.
import { useCallback, useEffect, useState } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';

export const NOTICE_SHOWN_MS = 5_000;

export function useNotice(shownMs = NOTICE_SHOWN_MS): { text: string | null; show: (text: string) => void; dismiss: () => void } {
  const [shown, setShown] = useState<{ text: string; serial: number } | null>(null);
  const show = useCallback((text: string) => setShown((previous) => ({ text, serial: (previous?.serial ?? 0) + 1 })), []);
  const dismiss = useCallback(() => setShown(null), []);
  useEffect(() => {
    if (shown === null) return undefined;
    const timer = setTimeout(() => setShown(null), shownMs);
    return () => clearTimeout(timer);
  }, [shown, shownMs]);
  return { text: shown?.text ?? null, show, dismiss };
}

export function ShortcutNotice({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  const { t } = useLocalization();
  if (text === null) return null;
  return (
    <div role="status" data-shortcut-notice className="flex items-start gap-2 bg-muted px-3 py-2 text-sm">
      <p className="flex-1">{t(text)}</p>
      <button type="button" aria-label={t('Закрыть')} className="shrink-0" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
