// What a deletion operation's status means to the user: an icon, a title,
// a detail line and, when the backend names one, the cause of a stop.
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';
import type { DeletionOperation } from './deletion-client';
import { Spinner } from './Dialog';

const STEP_DETAILS: Readonly<Record<string, string>> = {
  requested: 'Останавливаем оплату до удаления данных.',
  billing_stopped: 'Оплата остановлена. Удаляем данные продуктов.',
  product_data_deleted: 'Данные удалены. Закрываем учётную запись.',
  identity_deleted: 'Учётная запись закрыта. Формируем итоговую квитанцию.',
  completed: 'Удаление завершено.',
};

const ERROR_CODE_TEXTS: Readonly<Record<string, string>> = {
  BILLING_TEMPORARILY_UNAVAILABLE: 'Сервис оплаты временно недоступен.',
  ORGANIZATION_OWNERSHIP_TRANSFER_REQUIRED: 'Сначала передайте роль владельца организации.',
  UPSTREAM_CONTRACT_INVALID: 'Поддержке нужно проверить состояние операции.',
  SUBJECT_UNAVAILABLE: 'Поддержке нужно восстановить привязку операции.',
  DELETION_STEP_FAILED: 'Один из сервисов временно не ответил.',
};
const OTHER_ERROR_CODE_TEXT = 'Операцию не удалось продолжить автоматически.';

// Russian source texts (catalogue keys) of the title and the detail line.
export function statusTexts(operation: DeletionOperation): { title: string; detail: string } {
  const { outcome, state } = operation;
  if (outcome === 'completed') return { title: 'Аккаунт удалён', detail: 'Автопродление остановлено, данные удалены, учётная запись закрыта.' };
  if (outcome === 'manual_review')
    return {
      title: 'Нужна помощь поддержки',
      detail: 'Удаление остановлено в безопасном состоянии. Передайте поддержке номер операции ниже.',
    };
  if (outcome === 'retryable' && state === 'requested')
    return {
      title: 'Оплата пока не остановлена',
      detail: 'Данные и учётная запись не удалялись. Аккаунт продолжает работать, запрос можно повторить.',
    };
  if (outcome === 'retryable')
    return { title: 'Удаление нужно продолжить', detail: 'Новые продления уже остановлены. Продолжите операцию с подтверждённого шага.' };
  return { title: 'Удаляем аккаунт', detail: (typeof state === 'string' ? STEP_DETAILS[state] : undefined) ?? '' };
}

export function errorCodeText(code: string | null | undefined): string | null {
  if (typeof code !== 'string' || code === '') return null;
  return ERROR_CODE_TEXTS[code] ?? OTHER_ERROR_CODE_TEXT;
}

export function DeletionStatusView({ operation }: { operation: DeletionOperation }) {
  const { t } = useLocalization();
  const { title, detail } = statusTexts(operation);
  const cause = errorCodeText(operation.last_error_code);
  const icon =
    operation.outcome === 'completed' ? (
      <span className="text-[var(--success)]">
        <Icon name="check_circle" size={28} />
      </span>
    ) : operation.outcome === 'running' ? (
      <Spinner className="size-7" />
    ) : (
      <span className="text-destructive">
        <Icon name="warning" size={28} />
      </span>
    );
  return (
    <div className="flex items-start gap-3" data-outcome={operation.outcome ?? ''}>
      <div className="flex size-8 shrink-0 items-center justify-center">{icon}</div>
      <div className="min-w-0">
        <p className="font-semibold">{t(title)}</p>
        {detail !== '' && <p className="mt-0.5 text-sm text-muted-foreground">{t(detail)}</p>}
        {cause !== null && <p className="mt-1 text-sm text-destructive">{t(cause)}</p>}
      </div>
    </div>
  );
}
