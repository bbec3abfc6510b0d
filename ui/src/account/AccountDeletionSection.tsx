// The account-deletion block at the end of the profile section: the
// preflight (what will happen), the confirmation, the browser
// re-authentication and the start, which is sent with the stored
// idempotency key so that a repeated start can never begin a second
// operation; then the operation's status until it ends.
import { useCallback, useEffect, useState } from 'react';
import { useAuth } from '../home/auth';
import { useLocalization } from '../shared/LocalizationProvider';
import {
  announceOperationChanged,
  deletionPreflight,
  deletionStart,
  deletionStatus,
  idempotencyKeyForStart,
  isNoOperationFailure,
  isUnderWay,
  reauthenticate,
  removeIdempotencyKey,
  type DeletionPreflight,
} from './deletion-client';
import { ResumeButton, RunningButton, SignOutButton, SupportButton, useDeletionOperation } from './deletion-operation';
import { DeletionStatusView } from './DeletionStatusView';
import { buttonClass, Dialog, Spinner } from './Dialog';

export const START_UNCONFIRMED = 'Не удалось получить подтверждение. Операция могла начаться, поэтому проверяем сохранённый статус.';
export const REAUTH_UNFINISHED = 'Подтверждение личности не завершено. Аккаунт не удалялся.';
export const NOT_STARTED = 'Удаление не началось. Повторите подтверждение личности.';
export const PREFLIGHT_STALE = 'Проверка продуктов устарела. Откройте удаление заново.';
export const RESUME_FAILED = 'Не удалось продолжить операцию. Состояние сохранено, попробуйте позже.';

type Preflight = { phase: 'loading' } | { phase: 'failed' } | { phase: 'done'; answer: DeletionPreflight };
type Open = 'none' | 'preflight' | 'confirm' | 'status';

export function AccountDeletionSection({ onClose }: { onClose: () => void }) {
  const { t } = useLocalization();
  const { logout } = useAuth();
  const [open, setOpen] = useState<Open>('none');
  const [preflight, setPreflight] = useState<Preflight>({ phase: 'loading' });
  const [busy, setBusy] = useState(false);
  const [unknownResult, setUnknownResult] = useState(false);
  // While the status dialog is open and the operation runs, ask again.
  const { operation, setOperation, show, message, setMessage, resuming, resume, mailSupport, alive } = useDeletionOperation({
    poll: open === 'status',
    resumeFailed: RESUME_FAILED,
    onResumed: announceOperationChanged,
  });

  useEffect(() => {
    deletionStatus().then(
      (answer) => {
        if (alive.current) setOperation(answer);
      },
      (error: unknown) => {
        if (!isNoOperationFailure(error)) console.warn('[account-deletion] status unavailable', error);
      },
    );
  }, []);

  const askPreflight = useCallback(() => {
    setPreflight({ phase: 'loading' });
    deletionPreflight().then(
      (answer) => {
        if (alive.current) setPreflight({ phase: 'done', answer });
      },
      (error: unknown) => {
        console.warn('[account-deletion] preflight failed', error);
        if (alive.current) setPreflight({ phase: 'failed' });
      },
    );
  }, []);

  const openFlow = () => {
    if (operation !== null) {
      setOpen('status');
      return;
    }
    setMessage(null);
    setOpen('preflight');
    askPreflight();
  };

  const startSequence = async () => {
    const token = preflight.phase === 'done' ? preflight.answer.preflight_token : undefined;
    if (typeof token !== 'string' || token === '') {
      setMessage({ text: PREFLIGHT_STALE });
      return;
    }
    setOpen('status');
    setBusy(true);
    setMessage(null);
    setUnknownResult(false);
    const key = idempotencyKeyForStart();
    let reauthenticated = false;
    try {
      await reauthenticate();
      reauthenticated = true;
      const started = await deletionStart(key, token);
      if (alive.current) setOperation(started);
      announceOperationChanged();
    } catch (error) {
      console.warn('[account-deletion] start failed', error);
      if (alive.current) setMessage({ text: reauthenticated ? START_UNCONFIRMED : REAUTH_UNFINISHED });
      try {
        const answer = await deletionStatus();
        if (alive.current) show(answer);
        announceOperationChanged();
      } catch (statusError) {
        if (isNoOperationFailure(statusError)) {
          removeIdempotencyKey();
          if (alive.current) setMessage({ text: NOT_STARTED });
        } else if (reauthenticated) {
          if (alive.current) setUnknownResult(true);
          announceOperationChanged();
        }
      }
    }
    if (alive.current) setBusy(false);
  };

  const locked = busy || unknownResult || isUnderWay(operation);

  const statusButton = () => {
    if (operation?.outcome === 'completed') {
      return (
        <SignOutButton
          onSignOut={() => {
            setOpen('none');
            onClose();
            void logout();
          }}
        />
      );
    }
    if (operation?.outcome === 'manual_review') return <SupportButton onClick={() => void mailSupport()} />;
    if (operation?.retryable === true) return <ResumeButton operation={operation} resuming={resuming} onResume={() => void resume()} />;
    if (message !== null && operation === null && !busy) {
      return (
        <button type="button" className={buttonClass.primary} onClick={() => void startSequence()}>
          {t('Повторить подтверждение')}
        </button>
      );
    }
    if (isUnderWay(operation)) return <RunningButton />;
    return (
      <button type="button" className={buttonClass.secondary} disabled={locked} onClick={() => setOpen('none')}>
        {t('Закрыть')}
      </button>
    );
  };

  const messageText = message === null ? null : t(message.text, message.values);

  return (
    <div className="rounded-xl border border-border bg-card px-5 py-4 text-card-foreground">
      <button type="button" className={buttonClass.link} onClick={openFlow}>
        {t(operation !== null ? 'Продолжить удаление аккаунта' : 'Удалить аккаунт')}
      </button>
      <p className="mt-1 text-sm text-muted-foreground">
        {t('Перед удалением проверим активные продукты, остановим будущие продления и покажем точную дату оплаченного периода.')}
      </p>

      {open === 'preflight' && (
        <Dialog
          title={t('Что произойдёт с аккаунтом')}
          description={t('Сначала проверим и остановим оплату. Данные удалятся только после подтверждения остановки продлений.')}
          onClose={() => setOpen('none')}
          footer={
            <>
              <button type="button" className={buttonClass.secondary} onClick={() => setOpen('none')}>
                {t('Отмена')}
              </button>
              <button
                type="button"
                className={buttonClass.primary}
                disabled={!(preflight.phase === 'done' && preflight.answer.can_start === true)}
                onClick={() => {
                  setMessage(null);
                  setOpen('confirm');
                }}
              >
                {t('К подтверждению')}
              </button>
            </>
          }
        >
          {preflight.phase === 'loading' && (
            <p className="flex items-center gap-2 text-muted-foreground" role="status">
              <Spinner />
              {t('Проверяем продукты и оплату...')}
            </p>
          )}
          {preflight.phase === 'failed' && (
            <div role="alert">
              <p className="font-medium">{t('Не удалось проверить оплату')}</p>
              <p className="mt-0.5 text-muted-foreground">{t('Удаление не начнётся, пока не удастся проверить оплату.')}</p>
              <button type="button" className={`${buttonClass.secondary} mt-3`} onClick={askPreflight}>
                {t('Повторить')}
              </button>
            </div>
          )}
          {preflight.phase === 'done' && (
            <div className="flex flex-col gap-3">
              <p>{t('Встречи, профиль и файлы базы знаний будут удалены без возможности восстановления.')}</p>
              {preflight.answer.can_start !== true && (
                <p role="alert" className="rounded-lg border border-destructive/40 px-3 py-2 text-destructive">
                  {t('Сначала передайте роль владельца организации другому участнику.')}
                </p>
              )}
            </div>
          )}
        </Dialog>
      )}

      {open === 'confirm' && (
        <Dialog
          role="alertdialog"
          title={t('Удалить аккаунт?')}
          description={t(
            'Это действие нельзя отменить. Откроется защищённое окно входа, чтобы ещё раз подтвердить личность. После этого сначала остановим будущие списания, затем удалим данные и учётную запись.',
          )}
          onClose={() => setOpen('none')}
          footer={
            <>
              <button type="button" className={buttonClass.secondary} onClick={() => setOpen('none')}>
                {t('Отмена')}
              </button>
              <button type="button" className={buttonClass.destructive} onClick={() => void startSequence()}>
                {t('Удалить аккаунт')}
              </button>
            </>
          }
        >
          {messageText !== null && <p className="text-destructive">{messageText}</p>}
        </Dialog>
      )}

      {open === 'status' && (
        <Dialog
          title={t('Статус удаления аккаунта')}
          description={t('Операция сохранена и продолжится с последнего подтверждённого шага.')}
          locked={locked}
          onClose={() => setOpen('none')}
          footer={statusButton()}
        >
          {operation !== null ? (
            <DeletionStatusView operation={operation} />
          ) : busy ? (
            <p className="flex items-center gap-2 text-muted-foreground" role="status">
              <Spinner />
              {t('Подтвердите личность в браузере...')}
            </p>
          ) : (
            <p className="text-muted-foreground">{t('Удаление ещё не началось.')}</p>
          )}
          {messageText !== null && <p className="mt-3 text-destructive">{messageText}</p>}
        </Dialog>
      )}
    </div>
  );
}
