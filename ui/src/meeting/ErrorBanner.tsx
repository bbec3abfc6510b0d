// One message at a time: a failed finish, the capture status, a failed
// preparation or mute, the history that did not load.
import { useLocalization } from '../shared/LocalizationProvider';
import type { MeetingRuntime, RuntimeView } from './runtime';

interface Shown {
  text: string;
  actionLabel: string | null;
  action: (() => void) | null;
  dismissible: boolean;
}

export function bannerOf(runtime: MeetingRuntime, view: RuntimeView): Shown | null {
  if (view.finishError !== null) {
    return { text: view.finishError, actionLabel: 'Повторить завершение', action: () => void runtime.finishMeeting(runtime.trayExitPending), dismissible: false };
  }
  const presented = view.presented;
  if (presented.error !== null) {
    const action =
      presented.action === null
        ? null
        : view.status.issue_code === 'stt_service_unavailable'
          ? () => void runtime.restartCapture().catch((error: unknown) => console.error('[overlay] capture retry failed:', error))
          : () => runtime.recovery.request();
    return { text: presented.error, actionLabel: presented.actionLabel, action, dismissible: false };
  }
  if (view.prepareError !== null) return { text: view.prepareError, actionLabel: null, action: null, dismissible: true };
  if (view.history.historyError !== null) {
    return { text: view.history.historyError, actionLabel: 'Повторить', action: () => runtime.history.retry(), dismissible: true };
  }
  return null;
}

export function ErrorBanner({ runtime, view }: { runtime: MeetingRuntime; view: RuntimeView }) {
  const { t } = useLocalization();
  const shown = bannerOf(runtime, view);
  if (shown === null) return null;
  return (
    <div role="alert" data-error-banner className="flex items-start gap-2 bg-destructive/10 px-3 py-2 text-sm text-destructive">
      <p className="flex-1">{t(shown.text)}</p>
      {shown.action !== null && shown.actionLabel !== null && (
        <button type="button" className="shrink-0 font-medium underline" onClick={shown.action}>
          {t(shown.actionLabel)}
        </button>
      )}
      {shown.dismissible && (
        <button type="button" aria-label={t('Закрыть сообщение об ошибке')} className="shrink-0" onClick={() => runtime.dismissError()}>
          ×
        </button>
      )}
    </div>
  );
}
