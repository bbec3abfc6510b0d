// The "Безопасность" section of the settings: the password change on the
// web site, and the devices signed in to the account with a way to end
// their sessions.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { openExternal } from '../home/external';
import { ACTION_FAILED_TEXT as ACTION_FAILED } from '../home/toasts';
import { invoke } from '../shared/bridge';
import { errorMessage } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { platformFacts } from '../shared/platform';
import { SettingsCard } from '../settings/controls';
import { buttonClass, ConfirmDialog } from './Dialog';
import { meetingsApiRequest } from './ipc';
import { PASSWORD_RESET_URL } from './site';

export interface AccountSession {
  id: string;
  current?: boolean;
  ip?: string;
  last_access_ms?: number;
  clients?: string[];
}

export const SESSIONS_PATH = '/api/account/sessions';
export const SESSIONS_UNAVAILABLE = 'Список устройств временно недоступен. Попробуйте позже.';
export const SESSIONS_FAILED = 'Список устройств не загрузился';

// The name the platform's own OS goes by, or "Этот компьютер".
export function platformName(os: string): string {
  switch (os.toLowerCase()) {
    case 'windows':
      return 'Windows';
    case 'macos':
    case 'darwin':
      return 'macOS';
    case 'linux':
      return 'Linux';
    default:
      return 'Этот компьютер';
  }
}

// A catalogue key or a proper name.
export function sessionName(session: AccountSession, os: string): string {
  if (session.current === true) return platformName(os);
  if ((session.clients ?? []).some((client) => typeof client === 'string' && client.includes('briva-assistant'))) return 'Brivaneth';
  return 'Устройство';
}

export function sessionsFailureText(error: unknown): string {
  return /^HTTP 503:/.test(errorMessage(error) ?? '') ? SESSIONS_UNAVAILABLE : SESSIONS_FAILED;
}

function asSessions(answer: unknown): AccountSession[] {
  if (!Array.isArray(answer)) throw new Error('the session list is not an array');
  return answer.filter(
    (item): item is AccountSession => typeof item === 'object' && item !== null && typeof (item as { id?: unknown }).id === 'string',
  );
}

type Sessions = { phase: 'loading' } | { phase: 'failed'; text: string } | { phase: 'loaded'; rows: AccountSession[] };
type Asking = { kind: 'one'; session: AccountSession; name: string } | { kind: 'others' } | null;

export function SecuritySection() {
  const { t, locale } = useLocalization();
  const [sessions, setSessions] = useState<Sessions>({ phase: 'loading' });
  const [version, setVersion] = useState<string | null>(null);
  const [os, setOs] = useState('unknown');
  const [asking, setAsking] = useState<Asking>(null);
  const [ending, setEnding] = useState<string | 'others' | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadSessions = useCallback(async () => {
    try {
      const rows = asSessions(await meetingsApiRequest('GET', SESSIONS_PATH));
      if (alive.current) setSessions({ phase: 'loaded', rows });
    } catch (error) {
      console.warn('[security] sessions failed:', error);
      if (alive.current) setSessions({ phase: 'failed', text: sessionsFailureText(error) });
    }
  }, []);

  useEffect(() => {
    invoke<string>('get_app_version').then(
      (text) => {
        if (alive.current && typeof text === 'string' && text !== '') setVersion(text);
      },
      () => {},
    );
    platformFacts().then((facts) => {
      if (alive.current) setOs(facts.os);
    });
    void loadSessions();
  }, [loadSessions]);

  const lastAccess = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' });
  const detailOf = (session: AccountSession) =>
    [
      session.current === true && version !== null ? `Brivaneth ${version}` : null,
      typeof session.ip === 'string' && session.ip !== '' ? session.ip : null,
      typeof session.last_access_ms === 'number' && Number.isFinite(session.last_access_ms)
        ? lastAccess.format(new Date(session.last_access_ms))
        : null,
    ]
      .filter((part): part is string => part !== null)
      .join(' · ');

  const endOne = async (session: AccountSession) => {
    setAsking(null);
    setEnding(session.id);
    try {
      await meetingsApiRequest('DELETE', `${SESSIONS_PATH}/${encodeURIComponent(session.id)}`);
      if (alive.current)
        setSessions((current) =>
          current.phase === 'loaded' ? { phase: 'loaded', rows: current.rows.filter((row) => row.id !== session.id) } : current,
        );
      toast.success(t('Сеанс завершён.'));
    } catch (error) {
      console.warn('[security] session revoke failed:', error);
      toast.error(t(ACTION_FAILED));
    } finally {
      if (alive.current) setEnding(null);
    }
  };

  const endOthers = async () => {
    setAsking(null);
    setEnding('others');
    try {
      await meetingsApiRequest('POST', `${SESSIONS_PATH}/revoke-others`);
      toast.success(t('Остальные сеансы завершены.'));
    } catch (error) {
      console.warn('[security] revoke others failed:', error);
      toast.error(t(ACTION_FAILED));
    }
    await loadSessions();
    if (alive.current) setEnding(null);
  };

  const rows = sessions.phase === 'loaded' ? sessions.rows : [];
  const hasOthers = rows.some((row) => row.current !== true);

  return (
    <div className="flex flex-col gap-5">
      <SettingsCard title={t('Пароль')} description={t('Смена пароля откроется в браузере.')}>
        <div className="px-5 py-4">
          <button
            type="button"
            className={buttonClass.secondary}
            onClick={() =>
              openExternal(PASSWORD_RESET_URL).catch((error: unknown) => {
                console.warn('[security] password page did not open:', error);
                toast.error(t('Не удалось открыть ссылку.'));
              })
            }
          >
            {t('Изменить пароль')}
          </button>
        </div>
      </SettingsCard>

      <SettingsCard title={t('Активные устройства')} description={t('Устройства, на которых вы вошли в аккаунт.')}>
        {sessions.phase === 'loading' &&
          [0, 1].map((row) => (
            <div key={row} data-testid="session-placeholder" className="px-5 py-4">
              <div className="h-10 animate-pulse rounded-lg bg-muted" />
            </div>
          ))}
        {sessions.phase === 'failed' && (
          <p role="alert" className="px-5 py-4 text-sm text-muted-foreground">
            {t(sessions.text)}
          </p>
        )}
        {sessions.phase === 'loaded' && rows.length === 0 && (
          <p className="px-5 py-4 text-sm text-muted-foreground">{t('Активных сеансов нет.')}</p>
        )}
        {rows.map((session) => {
          const name = t(sessionName(session, os));
          return (
            <div key={session.id} data-session={session.id} className="flex items-center justify-between gap-4 px-5 py-4">
              <div className="min-w-0">
                <p className="flex items-center gap-2 text-sm font-medium">
                  <span>{name}</span>
                  {session.current === true && (
                    <span className="rounded-full bg-primary/10 px-2 py-0.5 text-xs font-medium text-primary dark:bg-primary/30 dark:text-[#8fb0e6]">{t('Это устройство')}</span>
                  )}
                </p>
                <p className="mt-0.5 truncate text-sm text-muted-foreground">{detailOf(session)}</p>
              </div>
              {session.current !== true && (
                <button
                  type="button"
                  className={buttonClass.secondary}
                  aria-label={`${t('Завершить сеанс')}: ${name}`}
                  disabled={ending !== null}
                  onClick={() => setAsking({ kind: 'one', session, name })}
                >
                  {t(ending === session.id ? 'Завершаем…' : 'Завершить сеанс')}
                </button>
              )}
            </div>
          );
        })}
        {hasOthers && (
          <div className="px-5 py-4">
            <button type="button" className={buttonClass.secondary} disabled={ending !== null} onClick={() => setAsking({ kind: 'others' })}>
              {t(ending === 'others' ? 'Завершаем…' : 'Завершить остальные сеансы')}
            </button>
          </div>
        )}
      </SettingsCard>

      {asking?.kind === 'one' && (
        <ConfirmDialog
          title={t('Завершить сеанс на устройстве «{name}»?', { name: asking.name })}
          description={t('На этом устройстве придётся войти в аккаунт заново.')}
          confirmLabel={t('Завершить')}
          destructive
          onCancel={() => setAsking(null)}
          onConfirm={() => void endOne(asking.session)}
        />
      )}
      {asking?.kind === 'others' && (
        <ConfirmDialog
          title={t('Завершить остальные сеансы?')}
          description={t('На других устройствах придётся войти в аккаунт заново. Текущее устройство останется в системе.')}
          confirmLabel={t('Завершить')}
          destructive
          onCancel={() => setAsking(null)}
          onConfirm={() => void endOthers()}
        />
      )}
    </div>
  );
}

export default SecuritySection;
