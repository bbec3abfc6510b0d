// Wraps the signed-in screens of the home window. While an account deletion
// is under way (also after a restart of the program) it shows nothing but
// the operation's status; while the stored operation cannot be confirmed it
// shows nothing but a way to check again.
import { useEffect, useState, type ReactNode } from 'react';
import { isSignedIn, useAuth } from '../home/auth';
import { FullWindowSpinner } from '../home/Spinner';
import { useLocalization } from '../shared/LocalizationProvider';
import {
  deletionStatus,
  isNoOperationFailure,
  isUnderWay,
  OPERATION_CHANGED_EVENT,
  removeIdempotencyKey,
  storedIdempotencyKey,
} from './deletion-client';
import { ResumeButton, RunningButton, SignOutButton, SupportButton, useDeletionOperation } from './deletion-operation';
import { DeletionStatusView } from './DeletionStatusView';
import { buttonClass } from './Dialog';
import { useAccountViewsRegistered } from './register';

export const GATE_RESUME_FAILED = 'Не удалось продолжить. Состояние сохранено, попробуйте позже.';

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
  const [loading, setLoading] = useState(signedIn);
  const [failed, setFailed] = useState(false);
  const { operation, setOperation, show, message, resuming, resume, mailSupport } = useDeletionOperation({
    poll: true,
    resumeFailed: GATE_RESUME_FAILED,
  });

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
        show(answer);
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

  if (!loading && !isUnderWay(operation) && !failed) return <>{children}</>;
  if (loading && keyStored && operation === null) return <FullWindowSpinner />;
  if (operation === null && !failed) return <>{children}</>;

  if (operation !== null) {
    let button: ReactNode;
    if (operation.outcome === 'completed') button = <SignOutButton onSignOut={() => void logout()} />;
    else if (operation.outcome === 'manual_review') button = <SupportButton onClick={() => void mailSupport()} />;
    else if (operation.outcome === 'running') button = <RunningButton />;
    else button = <ResumeButton operation={operation} resuming={resuming} onResume={() => void resume()} />;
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
