// The status handling the deletion section and the deletion gate share: the
// operation as last heard, the message under it, the poll while the
// operation runs, the resume, and the buttons its outcomes offer.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import { deletionResume, deletionStatus, removeIdempotencyKey, STATUS_POLL_MS, type DeletionOperation } from './deletion-client';
import { buttonClass, Spinner } from './Dialog';
import { SUPPORT_MAIL } from './site';
import { MAIL_FAILED, SUPPORT_SUBJECT, writeToSupport } from './support-mail';

export const POLL_FAILED = 'Статус временно не обновился. Повторяем проверку.';

export interface DeletionMessage {
  text: string;
  values?: Readonly<Record<string, unknown>>;
}

export function resumeLabel(operation: DeletionOperation): string {
  return operation.state === 'requested' ? 'Повторить запрос' : 'Продолжить удаление';
}

export interface DeletionOperationOptions {
  // Whether the view wants the running operation asked for again.
  poll: boolean;
  // The message when a resume fails; each view words it for its place.
  resumeFailed: string;
  // After a resume the back end answered.
  onResumed?: () => void;
}

export function useDeletionOperation({ poll, resumeFailed, onResumed }: DeletionOperationOptions) {
  const { t } = useLocalization();
  const [operation, setOperation] = useState<DeletionOperation | null>(null);
  const [message, setMessage] = useState<DeletionMessage | null>(null);
  const [resuming, setResuming] = useState(false);
  // Answers that arrive after the view has gone change nothing.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // A fresh answer replaces any message about an older one.
  const show = useCallback((answer: DeletionOperation) => {
    setOperation(answer);
    setMessage(null);
  }, []);

  const running = poll && operation?.outcome === 'running';
  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => {
      deletionStatus().then(
        (answer) => {
          if (alive.current) show(answer);
        },
        () => {
          if (alive.current) setMessage({ text: POLL_FAILED });
        },
      );
    }, STATUS_POLL_MS);
    return () => window.clearInterval(timer);
  }, [running, show]);

  const resume = async () => {
    setResuming(true);
    try {
      const answer = await deletionResume();
      if (alive.current) show(answer);
      onResumed?.();
    } catch (error) {
      console.warn('[account-deletion] resume failed', error);
      if (alive.current) setMessage({ text: resumeFailed });
    }
    if (alive.current) setResuming(false);
  };

  const mailSupport = async () => {
    if (!(await writeToSupport(t(SUPPORT_SUBJECT))) && alive.current) setMessage({ text: MAIL_FAILED, values: { address: SUPPORT_MAIL } });
  };

  return { operation, setOperation, show, message, setMessage, resuming, resume, mailSupport, alive };
}

// Once the account is gone the stored key has nothing left to protect.
export function SignOutButton({ onSignOut }: { onSignOut: () => void }) {
  const { t } = useLocalization();
  return (
    <button
      type="button"
      className={buttonClass.primary}
      onClick={() => {
        removeIdempotencyKey();
        onSignOut();
      }}
    >
      {t('Выйти')}
    </button>
  );
}

export function SupportButton({ onClick }: { onClick: () => void }) {
  const { t } = useLocalization();
  return (
    <button type="button" className={buttonClass.primary} onClick={onClick}>
      {t('Написать в поддержку')}
    </button>
  );
}

export function RunningButton() {
  const { t } = useLocalization();
  return (
    <button type="button" className={buttonClass.secondary} disabled>
      <Spinner />
      {t('Выполняется')}
    </button>
  );
}

export function ResumeButton({ operation, resuming, onResume }: { operation: DeletionOperation; resuming: boolean; onResume: () => void }) {
  const { t } = useLocalization();
  return (
    <button type="button" className={buttonClass.primary} disabled={resuming} onClick={onResume}>
      {resuming && <Spinner />}
      {t(resumeLabel(operation))}
    </button>
  );
}
