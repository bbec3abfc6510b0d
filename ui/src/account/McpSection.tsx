// The "MCP" section of the settings: access of the user's AI agents to the
// backend's MCP server switched on and off, the server address and the
// personal key to copy, the key's rotation, five permissions and a
// ready-made instruction for an agent. Every opening loads the record
// again; a failure never leaves a half-changed view.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { Icon } from '../home/Icon';
import { ACTION_FAILED_TEXT } from '../home/toasts';
import { useLocalization } from '../shared/LocalizationProvider';
import { SettingsCard, SettingsRow, Switch } from '../settings/controls';
import { buttonClass, ConfirmDialog, Spinner } from './Dialog';
import {
  buildAgentPrompt,
  DEFAULT_MCP_URL,
  hasKey,
  isAccessOn,
  loadMcpCredentials,
  mergePermissions,
  patchMcpAccess,
  PERMISSION_KEYS,
  PERMISSION_TEXTS,
  rotateMcpCredentials,
  type McpCredentials,
  type McpPermissions,
  type PermissionKey,
} from './mcp';

export const NOT_SAVED = 'Настройка не сохранилась';
export const COPY_INDICATOR_MS = 2_000;
const PERMISSIONS_TOAST_ID = 'mcp-permissions';

type CopyTarget = 'prompt' | 'url' | 'key';

export interface McpSectionProps {
  initialCredentials?: McpCredentials | null;
  onLoadCredentials?: () => Promise<McpCredentials | null>;
  onRotateCredentials?: () => Promise<McpCredentials | null>;
  onToggleEnabled?: (enabled: boolean) => Promise<McpCredentials | null>;
  onUpdatePermissions?: (change: Partial<McpPermissions>) => Promise<McpCredentials | null>;
  headerAction?: ReactNode;
  onClose?: () => void;
}

function CopyButton({
  label,
  copied,
  disabled,
  onCopy,
}: {
  label: string;
  copied: boolean;
  disabled: boolean;
  onCopy: () => void;
}) {
  const { t } = useLocalization();
  return (
    <button
      type="button"
      aria-label={label}
      title={t(copied ? 'Скопировано' : 'Скопировать')}
      data-copied={copied}
      disabled={disabled}
      onClick={onCopy}
      className="flex size-9 shrink-0 items-center justify-center rounded-lg border border-border hover:bg-accent disabled:opacity-50"
    >
      <Icon name={copied ? 'check' : 'content_copy'} size={18} />
    </button>
  );
}

export function McpSection({
  initialCredentials,
  onLoadCredentials = loadMcpCredentials,
  onRotateCredentials = rotateMcpCredentials,
  onToggleEnabled = (enabled) => patchMcpAccess({ enabled }),
  onUpdatePermissions = (change) => patchMcpAccess(change),
  headerAction,
  onClose,
}: McpSectionProps) {
  const { t, locale } = useLocalization();
  const given = initialCredentials ?? null;
  const [record, setRecord] = useState<McpCredentials | null>(given);
  const [permissions, setPermissions] = useState<McpPermissions>(() => mergePermissions(given?.permissions));
  const [loading, setLoading] = useState(given === null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [loaded, setLoaded] = useState(given !== null);
  const [switching, setSwitching] = useState(false);
  const [rotating, setRotating] = useState(false);
  const [confirmRotate, setConfirmRotate] = useState(false);
  const [copied, setCopied] = useState<CopyTarget | null>(null);
  const alive = useRef(true);
  const copyTimer = useRef<number | undefined>(undefined);
  const urlId = useId();
  const keyId = useId();
  const switchLabel = useId();

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      window.clearTimeout(copyTimer.current);
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    setLoadFailed(false);
    try {
      const answer = await onLoadCredentials();
      if (!alive.current) return;
      if (answer !== null && answer !== undefined && (hasKey(answer) || answer.enabled === false)) {
        setRecord(answer);
        setPermissions(mergePermissions(answer.permissions));
        setLoaded(true);
      } else {
        setLoadFailed(true);
      }
    } catch (error) {
      console.warn('[mcp] load failed:', error);
      if (alive.current) setLoadFailed(true);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [onLoadCredentials]);

  useEffect(() => {
    if (given === null) void load();
    // Only on opening.
  }, []);

  const accessOn = isAccessOn(record);
  const keyExists = hasKey(record);
  const url = typeof record?.url === 'string' && record.url !== '' ? record.url : DEFAULT_MCP_URL;
  const apiKey = keyExists ? (record?.api_key as string) : '';
  const failedWithoutRecord = loadFailed && record === null;

  const toggle = async (next: boolean) => {
    if (switching || loading || failedWithoutRecord) return;
    setSwitching(true);
    try {
      const answer = await onToggleEnabled(next);
      if (next && !hasKey(answer)) throw new Error('switching on answered without a key');
      if (!alive.current) return;
      setRecord((old) => ({
        url: typeof answer?.url === 'string' && answer.url !== '' ? answer.url : (old?.url ?? DEFAULT_MCP_URL),
        api_key: typeof answer?.api_key === 'string' ? answer.api_key : '',
        enabled: typeof answer?.enabled === 'boolean' ? answer.enabled : next,
        created_at: answer !== null && answer !== undefined && 'created_at' in answer ? (answer.created_at ?? null) : (old?.created_at ?? null),
        permissions: answer?.permissions ?? old?.permissions ?? null,
      }));
      if (answer?.permissions) setPermissions(mergePermissions(answer.permissions));
      setLoadFailed(false);
      setLoaded(true);
      if (!next) setCopied(null);
    } catch (error) {
      console.warn('[mcp] switch failed:', error);
      if (alive.current) toast.error(t(NOT_SAVED));
    } finally {
      if (alive.current) setSwitching(false);
    }
  };

  const changePermission = async (key: PermissionKey, value: boolean) => {
    if (!accessOn || !loaded || !keyExists) return;
    const previous = permissions;
    setPermissions({ ...previous, [key]: value });
    try {
      const answer = await onUpdatePermissions({ [key]: value });
      if (!alive.current) return;
      if (answer?.permissions) setPermissions(mergePermissions(answer.permissions));
      toast.success(t('Права доступа сохранены'), { id: PERMISSIONS_TOAST_ID });
    } catch (error) {
      console.warn('[mcp] permission change failed:', error);
      if (alive.current) setPermissions(previous);
      toast.error(t(NOT_SAVED));
    }
  };

  const rotate = async () => {
    setConfirmRotate(false);
    setRotating(true);
    try {
      const answer = await onRotateCredentials();
      if (!hasKey(answer) || answer === null) throw new Error('rotation answered without a key');
      if (!alive.current) return;
      setRecord(answer);
      if (answer.permissions) setPermissions(mergePermissions(answer.permissions));
      toast.success(t('Ключ обновлён'));
    } catch (error) {
      console.warn('[mcp] rotation failed:', error);
      if (alive.current) toast.error(t(ACTION_FAILED_TEXT));
    } finally {
      if (alive.current) setRotating(false);
    }
  };

  const copy = async (target: CopyTarget, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      if (!alive.current) return;
      toast.success(t('Скопировано'), { id: `mcp-copy-${target}` });
      setCopied(target);
      window.clearTimeout(copyTimer.current);
      copyTimer.current = window.setTimeout(() => {
        if (alive.current) setCopied(null);
      }, COPY_INDICATOR_MS);
    } catch (error) {
      console.warn('[mcp] copy failed:', error);
      if (alive.current) toast.error(t('Не удалось скопировать.'));
    }
  };

  const prompt = accessOn ? buildAgentPrompt(url, apiKey, permissions, locale) : '';
  const dimmed = !accessOn && !failedWithoutRecord;
  const keyText = accessOn
    ? apiKey
    : loading || loadFailed
      ? ''
      : typeof record?.created_at === 'string' && record.created_at !== ''
        ? t('Доступ отключён - включите MCP выше')
        : t('Появится после включения MCP');
  const selectAll = (event: React.FocusEvent<HTMLInputElement>) => event.target.select();
  const field = 'h-9 w-full min-w-0 rounded-lg border border-input bg-muted/40 px-3 font-mono text-sm text-foreground';

  return (
    <div className="flex flex-col gap-5">
      {(onClose !== undefined || headerAction !== undefined) && (
        <div className="flex items-center justify-between">
          <h2 className="text-xl font-semibold">MCP</h2>
          <div className="flex items-center gap-2">
            {headerAction}
            {onClose !== undefined && (
              <button
                type="button"
                aria-label={t('Закрыть')}
                onClick={onClose}
                className="flex size-8 items-center justify-center rounded-lg text-lg text-muted-foreground hover:bg-accent"
              >
                ×
              </button>
            )}
          </div>
        </div>
      )}

      <SettingsCard title={t('Включить MCP')}>
        <SettingsRow
          labelId={switchLabel}
          title={t('Включить MCP')}
          description={t('Разрешить внешним AI-агентам подключаться к вашим встречам, профилям и базе знаний.')}
        >
          {switching && <Spinner />}
          <Switch
            checked={accessOn}
            labelledBy={switchLabel}
            disabled={switching || loading || failedWithoutRecord}
            onChange={(next) => void toggle(next)}
          />
        </SettingsRow>
      </SettingsCard>

      <div data-dimmed={dimmed} className={dimmed ? 'opacity-60' : undefined}>
        <SettingsCard
          title={t('Инструкция для агента')}
          description={t(
            'Скопируйте и отправьте этот текст своему AI-агенту. В нём уже есть описание сервиса, структура данных, адрес сервера, ключ доступа и список открытых инструментов.',
          )}
        >
          <div className="flex items-start gap-2 px-5 py-4">
            {failedWithoutRecord ? (
              <div className="flex flex-1 flex-col items-start gap-3" role="alert">
                <p className="text-sm">{t(ACTION_FAILED_TEXT)}</p>
                <button type="button" className={buttonClass.secondary} onClick={() => void load()}>
                  {t('Повторить')}
                </button>
              </div>
            ) : (
              <pre data-testid="mcp-prompt" className="max-h-64 min-w-0 flex-1 overflow-auto rounded-lg bg-muted/40 p-3 text-xs whitespace-pre-wrap">
                {loading && !loaded
                  ? t('Загрузка')
                  : accessOn
                    ? prompt
                    : t('MCP выключен. Включите доступ выше, чтобы получить ключ и готовую инструкцию для подключения агента.')}
              </pre>
            )}
            <CopyButton
              label={t('Скопировать инструкцию для агента')}
              copied={copied === 'prompt'}
              disabled={!accessOn}
              onCopy={() => void copy('prompt', prompt)}
            />
          </div>
        </SettingsCard>
      </div>

      <div data-dimmed={dimmed} className={dimmed ? 'opacity-60' : undefined}>
        <SettingsCard
          title={t('Данные для подключения')}
          description={t('Если подключаете агент вручную, скопируйте адрес сервера и ключ доступа отдельно.')}
        >
          <div className="flex flex-col gap-1.5 px-5 py-4">
            <label htmlFor={urlId} className="text-sm font-medium">
              {t('URL сервера')}
            </label>
            <div className="flex items-center gap-2">
              <input id={urlId} readOnly className={field} value={url} onFocus={selectAll} />
              <CopyButton
                label={t('Скопировать URL сервера')}
                copied={copied === 'url'}
                disabled={!accessOn}
                onCopy={() => void copy('url', url)}
              />
            </div>
          </div>
          <div className="flex flex-col gap-1.5 px-5 py-4">
            <div className="flex items-center justify-between gap-2">
              <label htmlFor={keyId} className="text-sm font-medium">
                {t('Ключ доступа')}
              </label>
              <button
                type="button"
                className={buttonClass.secondary}
                disabled={!accessOn || !keyExists || loading || rotating}
                onClick={() => setConfirmRotate(true)}
              >
                {rotating && <Spinner />}
                {t('Обновить ключ')}
              </button>
            </div>
            <div className="flex items-center gap-2">
              <input
                id={keyId}
                readOnly
                className={field}
                value={keyText}
                placeholder={loading ? t('Загрузка') : undefined}
                onFocus={selectAll}
              />
              <CopyButton
                label={t('Скопировать ключ доступа')}
                copied={copied === 'key'}
                disabled={!accessOn || !keyExists}
                onCopy={() => void copy('key', apiKey)}
              />
            </div>
          </div>
        </SettingsCard>
      </div>

      <div data-dimmed={dimmed} className={dimmed ? 'opacity-60' : undefined}>
        <SettingsCard title={t('Права доступа')} description={t('Выберите, какие действия агент может выполнять в вашем аккаунте.')}>
          {PERMISSION_KEYS.map((key) => (
            <PermissionRow
              key={key}
              permission={key}
              checked={permissions[key]}
              disabled={!accessOn || !loaded || !keyExists}
              onChange={(value) => void changePermission(key, value)}
            />
          ))}
        </SettingsCard>
      </div>

      {confirmRotate && (
        <ConfirmDialog
          title={t('Обновить ключ доступа?')}
          description={t('Старый ключ сразу перестанет работать. Подключённым агентам понадобится новый ключ.')}
          confirmLabel={t('Обновить')}
          onCancel={() => setConfirmRotate(false)}
          onConfirm={() => void rotate()}
        />
      )}
    </div>
  );
}

function PermissionRow({
  permission,
  checked,
  disabled,
  onChange,
}: {
  permission: PermissionKey;
  checked: boolean;
  disabled: boolean;
  onChange: (value: boolean) => void;
}) {
  const { t } = useLocalization();
  const labelId = useId();
  const texts = PERMISSION_TEXTS[permission];
  return (
    <SettingsRow labelId={labelId} title={t(texts.title)} description={t(texts.description)}>
      <Switch checked={checked} labelledBy={labelId} disabled={disabled} onChange={onChange} />
    </SettingsRow>
  );
}

export default McpSection;
