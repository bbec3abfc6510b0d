// Wraps the signed-in screens of the home window. While an account deletion
// is under way (also after a restart of the program) it shows nothing but
// the operation's status; while the stored operation cannot be confirmed it
// shows nothing but a way to check again.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { isSignedIn, useAuth } from '../home/auth';
import { FullWindowSpinner } from '../home/Spinner';
import { useLocalization } from '../shared/LocalizationProvider';
import { POLL_FAILED, resumeLabel } from './AccountDeletionSection';
import {
  deletionResume,
  deletionStatus,
  isNoOperationFailure,
  isUnderWay,
  OPERATION_CHANGED_EVENT,
  removeIdempotencyKey,
  STATUS_POLL_MS,
  storedIdempotencyKey,
  type DeletionOperation,
} from './deletion-client';
import { DeletionStatusView } from './DeletionStatusView';
import { buttonClass, Spinner } from './Dialog';
import { useAccountViewsRegistered } from './register';
import { SUPPORT_MAIL } from './site';
import { MAIL_FAILED, SUPPORT_SUBJECT, writeToSupport } from './support-mail';

export const GATE_RESUME_FAILED = 'Не удалось продолжить. Состояние сохранено, попробуйте позже.';

interface Message {
  text: string;
  values?: Readonly<Record<string, unknown>>;
}

function GateCard({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <main className="flex h-screen w-screen items-center justify-center bg-background p-6 text-foreground">
      <section
        aria-labelledby="account-deletion-gate-title"
        className="w-[min(520px,96vw)] rounded-2xl border border-border bg-card p-6 text-card-foreground shadow-lg"
      >
        <h1 id="account-deletion-gate-title" className="text-xl font-semibold">
          {title}
        </h1>
        <p className="mt-1 text-sm text-muted-foreground">{description}</p>
        <div className="mt-5 flex flex-col gap-4">{children}</div>
      </section>
    </main>
  );
}

export function AccountDeletionGate({ children }: { children: ReactNode }) {
  useAccountViewsRegistered();
  const { t } = useLocalization();
  const { status, logout } = useAuth();
  const signedIn = isSignedIn(status);
  const keyStored = storedIdempotencyKey() !== null;
  const [refresh, setRefresh] = useState(0);
  const [operation, setOperation] = useState<DeletionOperation | null>(null);
  const [loading, setLoading] = useState(signedIn);
  const [failed, setFailed] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [resuming, setResuming] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    const onChanged = () => setRefresh((count) => count + 1);
    window.addEventListener(OPERATION_CHANGED_EVENT, onChanged);
    return () => window.removeEventListener(OPERATION_CHANGED_EVENT, onChanged);
  }, []);

  useEffect(() => {
    if (!signedIn) return;
    let current = true;
    setLoading(true);
    setFailed(false);
    deletionStatus().then(
      (answer) => {
        if (!current) return;
        setOperation(answer);
        setMessage(null);
        setLoading(false);
      },
      (error: unknown) => {
        if (!current) return;
        const hadKey = storedIdempotencyKey() !== null;
        if (isNoOperationFailure(error)) {
          // No operation exists: nothing is left to gate on.
          setOperation(null);
          if (hadKey) removeIdempotencyKey();
        } else if (hadKey) {
          setFailed(true);
        }
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [signedIn, keyStored, refresh]);

  const running = operation?.outcome === 'running';
  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => {
      deletionStatus().then(
        (answer) => {
          if (!alive.current) return;
          setOperation(answer);
          setMessage(null);
        },
        () => {
          if (alive.current) setMessage({ text: POLL_FAILED });
        },
      );
    }, STATUS_POLL_MS);
    return () => window.clearInterval(timer);
  }, [running]);

  if (!loading && !isUnderWay(operation) && !failed) return <>{children}</>;
  if (loading && keyStored && operation === null) return <FullWindowSpinner />;
  if (operation === null && !failed) return <>{children}</>;

  if (operation !== null) {
    const resume = async () => {
      setResuming(true);
      try {
        const answer = await deletionResume();
        if (alive.current) {
          setOperation(answer);
          setMessage(null);
        }
      } catch (error) {
        console.warn('[account-deletion] resume failed', error);
        if (alive.current) setMessage({ text: GATE_RESUME_FAILED });
      }
      if (alive.current) setResuming(false);
    };
    let button: ReactNode;
    if (operation.outcome === 'completed') {
      button = (
        <button
          type="button"
          className={buttonClass.primary}
          onClick={() => {
            removeIdempotencyKey();
            void logout();
          }}
        >
          {t('Выйти')}
        </button>
      );
    } else if (operation.outcome === 'manual_review') {
      button = (
        <button
          type="button"
          className={buttonClass.primary}
          onClick={async () => {
            if (!(await writeToSupport(t(SUPPORT_SUBJECT))) && alive.current)
              setMessage({ text: MAIL_FAILED, values: { address: SUPPORT_MAIL } });
          }}
        >
          {t('Написать в поддержку')}
        </button>
      );
    } else if (operation.outcome === 'running') {
      button = (
        <button type="button" className={buttonClass.secondary} disabled>
          <Spinner />
          {t('Выполняется')}
        </button>
      );
    } else {
      button = (
        <button type="button" className={buttonClass.primary} disabled={resuming} onClick={() => void resume()}>
          {resuming && <Spinner />}
          {t(resumeLabel(operation))}
        </button>
      );
    }
    return (
      <GateCard title={t('Удаление аккаунта')} description={t('Другие разделы недоступны, пока операция не завершится.')}>
        <DeletionStatusView operation={operation} />
        {message !== null && <p className="text-sm text-destructive">{t(message.text, message.values)}</p>}
        <div className="flex justify-end">{button}</div>
      </GateCard>
    );
  }

  return (
    <GateCard
      title={t('Проверяем удаление аккаунта')}
      description={t(
        'Не удалось получить сохранённый статус. Другие разделы останутся недоступны, пока мы не подтвердим состояние операции.',
      )}
    >
      <div className="flex justify-end">
        <button type="button" className={buttonClass.primary} onClick={() => setRefresh((count) => count + 1)}>
          {t('Проверить снова')}
        </button>
      </div>
    </GateCard>
  );
}

export default AccountDeletionGate;
