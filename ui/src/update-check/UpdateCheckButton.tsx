// The update check of the "Приложение" card: the button that asks the
// program for an update run, and one toast (id "upd") that follows the run's
// "update-status" events. The numbers and error texts of a status are not
// shown.
import { useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { checkForUpdatesNow, onUpdateStatus } from '../shared/commands';
import { useLocalization } from '../shared/LocalizationProvider';
import { startListening } from '../shared/start-listening';
import { Spinner } from '../settings/controls';

export const UPDATE_TOAST_ID = 'upd';
const CHECK_FAILED = 'Не удалось проверить обновления.';

type Translate = (source: string) => string;

function stageOf(payload: unknown): string | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const { stage } = payload as { stage?: unknown };
  return typeof stage === 'string' ? stage : undefined;
}

// "checking", "cancelled" and unknown stages leave the toast as it is.
function showStageToast(stage: string, t: Translate): void {
  const id = UPDATE_TOAST_ID;
  switch (stage) {
    case 'up_to_date':
      toast.success(t('У вас последняя версия.'), { id });
      break;
    case 'available':
    case 'downloading':
      toast.loading(t('Скачиваем обновление…'), { id });
      break;
    case 'installing':
      toast.loading(t('Устанавливаем обновление…'), { id });
      break;
    case 'installed':
      toast.success(t('Обновление установлено. Перезапустите приложение.'), { id });
      break;
    case 'error':
      toast.error(t(CHECK_FAILED), { id });
      break;
    default:
      break;
  }
}

export function UpdateCheckButton() {
  const { t } = useLocalization();
  const latestT = useRef(t);
  latestT.current = t;
  const [checking, setChecking] = useState(false);
  // A click while the previous one is still being answered does nothing.
  const handling = useRef(false);

  useEffect(
    () =>
      startListening(
        onUpdateStatus,
        (payload) => {
          const stage = stageOf(payload);
          if (stage === undefined) return;
          setChecking(stage === 'checking');
          showStageToast(stage, latestT.current);
        },
        (error) => console.error('onUpdateStatus listen failed:', error),
      ),
    [],
  );

  const check = async () => {
    if (handling.current) return;
    handling.current = true;
    setChecking(true);
    try {
      const cancelled = await checkForUpdatesNow();
      if (cancelled === true) toast.dismiss(UPDATE_TOAST_ID);
    } catch (error) {
      console.error('checkForUpdatesNow:', error);
      toast.error(latestT.current(CHECK_FAILED));
    } finally {
      handling.current = false;
      setChecking(false);
    }
  };

  return (
    <button
      type="button"
      disabled={checking}
      onClick={() => void check()}
      className="inline-flex h-9 items-center gap-2 rounded-lg border border-border px-3 text-sm text-foreground hover:bg-accent disabled:opacity-50"
    >
      {checking && <Spinner />}
      {checking ? t('Проверяем…') : t('Проверить обновления')}
    </button>
  );
}
