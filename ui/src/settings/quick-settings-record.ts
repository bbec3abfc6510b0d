// A view's copy of the quick-settings record, saved optimistically: the
// change shows at once, the program's reply is adopted, and a refused save
// puts the record back as it was. The ref lets a second change made before
// the next render build on the first.
import { useCallback, useRef, useState } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import { patchQuickSettings, quickSettingsDefaults, withDefaults, type QuickSettings, type QuickSettingsPatch } from '../shared/quick-settings';
import { toastFailed, toastSaved } from './toasts';

export const SAVED = 'Настройка сохранена';
export const NOT_SAVED = 'Настройка не сохранилась';

export function useQuickSettingsRecord() {
  const { t } = useLocalization();
  const tRef = useRef(t);
  tRef.current = t;
  const [record, setRecord] = useState<QuickSettings>(() => withDefaults(quickSettingsDefaults));
  const recordRef = useRef(record);
  recordRef.current = record;

  // True when the program took the change.
  const save = useCallback(async (keys: QuickSettingsPatch): Promise<boolean> => {
    const previous = recordRef.current;
    const shown = { ...previous, ...keys } as QuickSettings;
    recordRef.current = shown;
    setRecord(shown);
    try {
      const reply = await patchQuickSettings(keys);
      recordRef.current = reply;
      setRecord(reply);
      toastSaved(tRef.current(SAVED));
      return true;
    } catch (error) {
      recordRef.current = previous;
      setRecord(previous);
      console.error('patchQuickSettings:', error);
      toastFailed(tRef.current(NOT_SAVED));
      return false;
    }
  }, []);

  return { record, setRecord, save };
}
