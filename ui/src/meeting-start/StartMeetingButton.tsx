// The home screen's one Start button with its error line and the conflict
// dialog; it takes start requests from the tray and the meeting prompt and
// keeps the running-meeting state fresh. What the page puts beside the
// button (the profile picker) shares its row; the error line goes under the
// row, so a long error moves neither.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Dialog, buttonClass } from '../account/Dialog';
import { MEETING_FINISH_FAILED, MEETING_START_REQUESTED, MEETINGS_REFRESH, dispatchPlain } from '../home/dom-events';
import { setMeetingStartAvailable } from '../home/meeting-availability';
import { toast } from '../home/toasts';
import { takePendingMeetingStart } from '../shared/commands';
import { userErrorText } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { platformFacts } from '../shared/platform';
import { HomeStartFlow, START_FAILED } from './start-flow';

export const FINISH_FAILED_TOAST = 'Не удалось завершить встречу. Можно вернуться и повторить.';

function ButtonSpinner() {
  return <span aria-hidden className="size-4 animate-spin rounded-full border-2 border-primary-foreground/40 border-t-primary-foreground" />;
}

// `finishing`: the page's word that the running meeting's finish has begun.
export function StartMeetingButton({ flow: given, finishing = false, children }: { flow?: HomeStartFlow; finishing?: boolean; children?: ReactNode }) {
  const { t } = useLocalization();
  const translate = useRef(t);
  translate.current = t;
  const [flow] = useState(
    () => given ?? new HomeStartFlow({ translate: (text) => translate.current(text), notify: (text) => toast(text) }),
  );
  const state = useSyncExternalStore(flow.subscribe, flow.snapshot);
  const [windows, setWindows] = useState(false);

  useEffect(() => {
    let live = true;
    void platformFacts().then((facts) => {
      if (live) setWindows(facts.os === 'windows');
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    setMeetingStartAvailable(!state.meetingActive && !state.starting);
  }, [state.meetingActive, state.starting]);
  useEffect(() => () => setMeetingStartAvailable(false), []);

  useEffect(() => {
    const takeStart = () => {
      takePendingMeetingStart()
        .then((requested) => (requested ? flow.start() : undefined))
        .catch((error: unknown) => console.warn('[home] take pending meeting start failed:', error));
    };
    const refresh = () => void flow.refreshActive();
    const onVisible = () => {
      if (document.visibilityState === 'visible') refresh();
    };
    const onFinishFailed = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (detail !== null && detail !== undefined) return;
      toast(translate.current(FINISH_FAILED_TOAST));
      refresh();
      dispatchPlain(MEETINGS_REFRESH);
    };
    refresh();
    takeStart();
    window.addEventListener(MEETING_START_REQUESTED, takeStart);
    window.addEventListener(MEETINGS_REFRESH, refresh);
    window.addEventListener(MEETING_FINISH_FAILED, onFinishFailed);
    window.addEventListener('focus', refresh);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener(MEETING_START_REQUESTED, takeStart);
      window.removeEventListener(MEETINGS_REFRESH, refresh);
      window.removeEventListener(MEETING_FINISH_FAILED, onFinishFailed);
      window.removeEventListener('focus', refresh);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [flow]);

  let label = t('Начать');
  let tooltip: string | undefined;
  let busy = false;
  let enabled = true;
  let action: (() => void) | undefined = () => void flow.start();
  const activeTooltip = windows ? t('Показать оверлей текущей встречи') : t('Идёт встреча, сначала завершите её');
  if (state.starting) {
    [label, tooltip, busy, enabled, action] = [t('Начинаем…'), activeTooltip, true, false, undefined];
  } else if (state.returning) {
    [label, tooltip, busy, enabled, action] = [t('Возвращаемся…'), t('Показать оверлей текущей встречи'), true, false, undefined];
  } else if (state.meetingActive && finishing) {
    [label, tooltip, busy, enabled, action] = [t('Завершаем…'), undefined, true, false, undefined];
  } else if (state.meetingActive && windows) {
    [label, tooltip, action] = [t('Вернуться во встречу'), t('Показать оверлей текущей встречи'), () => void flow.returnToMeeting()];
  } else if (state.meetingActive) {
    [label, tooltip, enabled, action] = [t('Идёт встреча'), t('Идёт встреча, сначала завершите её'), false, undefined];
  }

  return (
    <div className="flex min-w-0 flex-1 flex-col items-start gap-2">
      <div className="flex flex-wrap items-center gap-3">
        <button
          type="button"
          data-start-meeting
          title={tooltip}
          disabled={!enabled}
          aria-busy={busy || undefined}
          onClick={action}
          className={buttonClass.primary}
        >
          {busy && <ButtonSpinner />}
          {label}
        </button>
        {children}
      </div>
      {state.startError !== null && (
        <p role="alert" data-start-error className="max-w-2xl text-sm text-destructive">
          {userErrorText(state.startError.cause, t(START_FAILED), t)}
        </p>
      )}
      {state.conflictMeetingId !== null && (
        <Dialog
          role="alertdialog"
          title={t('Начать новую встречу?')}
          description={t('Предыдущая встреча всё ещё активна. Мы завершим её и начнём новую.')}
          onClose={() => flow.dismissConflict()}
          footer={
            <>
              <button type="button" className={buttonClass.secondary} onClick={() => flow.dismissConflict()}>
                {t('Отмена')}
              </button>
              <button
                type="button"
                className={buttonClass.primary}
                onClick={() => void flow.endConflictAndStart()}
              >
                {t('Завершить и начать')}
              </button>
            </>
          }
        />
      )}
    </div>
  );
}
