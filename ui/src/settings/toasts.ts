// The settings views' toasts. A success replaces the previous one of its id.
import { useCallback, useEffect, useState } from 'react';
import { toast } from 'sonner';

export const SAVED_TOAST_ID = 'qs-saved';

export function toastSaved(text: string, id: string = SAVED_TOAST_ID): void {
  toast.success(text, { id });
}

export function toastFailed(text: string): void {
  toast.error(text);
}

// A success toast for a change of the interface language: held until the
// page shows the chosen language, so its text comes from the new catalogue
// and not from the one the change was made in.
export function useSavedToastInNewLanguage(
  locale: string,
  t: (key: string) => string,
): (tag: string, key: string, id?: string) => void {
  const [due, setDue] = useState<{ tag: string; key: string; id: string } | null>(null);
  useEffect(() => {
    if (due === null || due.tag !== locale) return;
    toastSaved(t(due.key), due.id);
    setDue(null);
  }, [due, locale, t]);
  return useCallback((tag: string, key: string, id: string = SAVED_TOAST_ID) => setDue({ tag, key, id }), []);
}
