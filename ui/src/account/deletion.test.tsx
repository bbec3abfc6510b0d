import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountDeletionGate } from './AccountDeletionGate';
import { AccountDeletionSection, NOT_STARTED, REAUTH_UNFINISHED, START_UNCONFIRMED } from './AccountDeletionSection';
import { IDEMPOTENCY_STORAGE_KEY, OPERATION_CHANGED_EVENT, removeIdempotencyKey, storeIdempotencyKey } from './deletion-client';
import { POLL_FAILED } from './deletion-operation';
import {
  advance,
  button,
  click,
  dialog,
  flush,
  hasText,
  installFakeProgram,
  mountSignedIn,
  removeFakeProgram,
  until,
  useFakeTimers,
  type FakeProgram,
  type Mounted,
} from './testing';

vi.mock('../home/account-seam', () => ({ loadActivationAnalytics: () => Promise.resolve(null) }));

type Route = (args: Record<string, unknown>) => unknown;

let program: FakeProgram;
let view: Mounted | undefined;
let routes: Record<string, Route>;
let announcements: number;
const countAnnouncement = () => {
  announcements += 1;
};

const START = 'POST /api/account/deletion/start';
const STATUS = 'GET /api/account/deletion/status';
const PREFLIGHT = 'GET /api/account/deletion/preflight';
const RESUME = 'POST /api/account/deletion/resume';

const deletionCalls = (route: string) =>
  program.argsOf('account_deletion_api_request').filter((args) => `${args.method} ${args.path}` === route);

beforeEach(() => {
  useFakeTimers();
  window.localStorage.clear();
  program = installFakeProgram();
  routes = {
    [STATUS]: () => {
      throw 'HTTP 404: {"code":"DELETION_SAGA_NOT_FOUND"}';
    },
    [PREFLIGHT]: () => ({ can_start: true, preflight_token: 'preflight-1' }),
  };
  program.on('account_deletion_api_request', (args) => {
    const route = routes[`${args.method} ${args.path}`];
    if (route === undefined) throw `account deletion path not allowed: ${args.method} ${args.path}`;
    return route(args);
  });
  program.on('keycloak_reauthenticate', () => ({ sub: 'user-1' }));
  program.on('keycloak_logout', () => null);
  program.on('plugin:shell|open', () => null);
  program.on('home_minimize', () => null);
  announcements = 0;
  window.addEventListener(OPERATION_CHANGED_EVENT, countAnnouncement);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  await view?.unmount();
  view = undefined;
  window.removeEventListener(OPERATION_CHANGED_EVENT, countAnnouncement);
  removeIdempotencyKey();
  removeFakeProgram();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const storedKey = () => window.localStorage.getItem(IDEMPOTENCY_STORAGE_KEY);

async function openSection(onClose = () => {}): Promise<void> {
  view = await mountSignedIn(program, <AccountDeletionSection onClose={onClose} />);
  await until(() => button('Удалить аккаунт') ?? button('Продолжить удаление аккаунта'), 'the deletion link');
}

// Preflight, confirmation, and the destructive button of the confirmation.
async function confirmDeletion(): Promise<void> {
  await click(button('Удалить аккаунт'), 'the deletion link');
  await until(() => dialog('Что произойдёт с аккаунтом'), 'the preflight dialog');
  await until(() => !button('К подтверждению')?.disabled, 'the preflight answer');
  await click(button('К подтверждению'));
  const confirmation = await until(() => dialog('Удалить аккаунт?'), 'the confirmation');
  expect(confirmation.getAttribute('role')).toBe('alertdialog');
  const destructive = [...confirmation.querySelectorAll('button')].find((element) => element.textContent === 'Удалить аккаунт');
  await click(destructive, 'the destructive button');
}

describe('the deletion block', () => {
  it('keeps the key after a start that failed past re-authentication, locks the dialog and retries with the same key', async () => {
    routes[START] = () => {
      throw 'network: connection reset';
    };
    routes[STATUS] = () => {
      throw 'HTTP 500: status store down';
    };
    await openSection();
    await confirmDeletion();

    const status = await until(() => dialog('Статус удаления аккаунта'), 'the status dialog');
    await until(() => hasText(START_UNCONFIRMED, status), 'the unconfirmed-start message');
    const firstKey = deletionCalls(START)[0]?.idempotencyKey;
    expect(firstKey).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(storedKey()).toBe(firstKey);
    expect(deletionCalls(START)[0]?.body).toEqual({ confirmed: true, preflight_token: 'preflight-1' });
    expect(deletionCalls(STATUS).length).toBeGreaterThanOrEqual(2) /* on mount, and after the failed start */;
    // The outcome is unknown: the dialog cannot be closed.
    expect(status.dataset.locked).toBe('true');
    expect(status.querySelector('button[aria-label="Закрыть"]')).toBeNull();
    expect(announcements).toBeGreaterThan(0);

    await click(button('Повторить подтверждение'));
    await until(() => deletionCalls(START).length === 2, 'the second start');
    expect(deletionCalls(START)[1]?.idempotencyKey).toBe(firstKey);
    expect(program.argsOf('keycloak_reauthenticate')).toHaveLength(2);
  });

  it.each([
    ['an HTTP 404', 'HTTP 404: Not Found'],
    ['the saga code', 'HTTP 409: {"code":"DELETION_SAGA_NOT_FOUND"}'],
  ])('removes the key when the status after a failed start is %s', async (_name, failure) => {
    routes[START] = () => {
      throw 'HTTP 502: bad gateway';
    };
    routes[STATUS] = () => {
      throw failure;
    };
    await openSection();
    await confirmDeletion();
    const status = await until(() => dialog('Статус удаления аккаунта'), 'the status dialog');
    await until(() => hasText(NOT_STARTED, status), 'the not-started message');
    expect(storedKey()).toBeNull();
    expect(status.dataset.locked).toBe('false');
    expect(announcements).toBeGreaterThan(0);
  });

  it('tells an unfinished re-authentication apart and sends no start', async () => {
    program.on('keycloak_reauthenticate', () => {
      throw 'login cancelled';
    });
    routes[STATUS] = () => {
      throw 'HTTP 500: down';
    };
    await openSection();
    await confirmDeletion();
    const status = await until(() => dialog('Статус удаления аккаунта'), 'the status dialog');
    await until(() => hasText(REAUTH_UNFINISHED, status), 'the re-authentication message');
    expect(deletionCalls(START)).toHaveLength(0);
    // Nothing could have started, so the outcome is not unknown.
    expect(status.dataset.locked).toBe('false');
    expect(storedKey()).not.toBeNull();
  });

  it('polls a running operation every 3 s through failures, then signs out when it completed', async () => {
    const onClose = vi.fn();
    const answers: Array<() => unknown> = [
      () => ({ state: 'billing_stopped', outcome: 'running', retryable: false }),
      () => {
        throw 'network: timeout';
      },
      () => ({ state: 'completed', outcome: 'completed', retryable: false }),
    ];
    routes[START] = () => ({ state: 'requested', outcome: 'running', retryable: false });
    await openSection(onClose);
    routes[STATUS] = () => (answers.shift() ?? (() => ({})))();
    await confirmDeletion();
    const status = await until(() => dialog('Статус удаления аккаунта'), 'the status dialog');
    await until(() => hasText('Удаляем аккаунт', status), 'the running operation');
    const polled = deletionCalls(STATUS).length;

    await advance(2_999);
    expect(deletionCalls(STATUS)).toHaveLength(polled);
    await advance(1);
    expect(deletionCalls(STATUS)).toHaveLength(polled + 1);
    expect(hasText('Оплата остановлена. Удаляем данные продуктов.', status)).toBe(true);
    expect(status.dataset.locked).toBe('true');
    expect(button('Выполняется')?.disabled).toBe(true);

    await advance(3_000);
    expect(hasText(POLL_FAILED, status)).toBe(true);
    await advance(3_000);
    expect(deletionCalls(STATUS)).toHaveLength(polled + 3);
    expect(hasText('Аккаунт удалён', status)).toBe(true);
    expect(hasText(POLL_FAILED, status)).toBe(false);

    await advance(9_000);
    expect(deletionCalls(STATUS)).toHaveLength(polled + 3) /* no polling once it stopped running */;
    await click(button('Выйти'));
    expect(storedKey()).toBeNull();
    expect(onClose).toHaveBeenCalledOnce();
    expect(program.argsOf('keycloak_logout')).toHaveLength(1);
  });

  it('asks the preflight again after a failure and refuses to go on when the account cannot start', async () => {
    let failing = true;
    routes[PREFLIGHT] = () => {
      if (failing) throw 'HTTP 503: billing';
      return { can_start: false, preflight_token: 'preflight-2' };
    };
    await openSection();
    await click(button('Удалить аккаунт'));
    const preflight = await until(() => dialog('Что произойдёт с аккаунтом'), 'the preflight dialog');
    await until(() => hasText('Не удалось проверить оплату', preflight), 'the preflight failure');
    expect(button('К подтверждению')?.disabled).toBe(true);
    failing = false;
    await click(button('Повторить'));
    await until(() => hasText('Сначала передайте роль владельца организации другому участнику.', preflight), 'the owner alert');
    expect(button('К подтверждению')?.disabled).toBe(true);
    expect(deletionCalls(PREFLIGHT)).toHaveLength(2);
  });

  it('opens the status of a known operation and resumes it with the label its state calls for', async () => {
    routes[STATUS] = () => ({ state: 'billing_stopped', outcome: 'retryable', retryable: true, last_error_code: 'DELETION_STEP_FAILED' });
    routes[RESUME] = () => {
      throw 'HTTP 500: still down';
    };
    await openSection();
    await click(button('Продолжить удаление аккаунта'));
    const status = await until(() => dialog('Статус удаления аккаунта'), 'the status dialog');
    expect(hasText('Удаление нужно продолжить', status)).toBe(true);
    expect(hasText('Один из сервисов временно не ответил.', status)).toBe(true);
    await click(button('Продолжить удаление'));
    expect(deletionCalls(RESUME)[0]).toMatchObject({ body: {}, idempotencyKey: null });
    await until(() => hasText('Не удалось продолжить операцию. Состояние сохранено, попробуйте позже.', status), 'the resume failure');
  });

  it('without a preflight token asks to start over instead of re-authenticating', async () => {
    routes[PREFLIGHT] = () => ({ can_start: true });
    await openSection();
    await confirmDeletion();
    await until(() => hasText('Проверка продуктов устарела. Откройте удаление заново.'), 'the stale-preflight text');
    expect(program.argsOf('keycloak_reauthenticate')).toHaveLength(0);
    expect(storedKey()).toBeNull();
  });
});

describe('the deletion gate', () => {
  const screens = <p>the meetings</p>;

  it('removes a stored key when the backend knows no operation, and shows the screens', async () => {
    storeIdempotencyKey('0123456789abcdef-key');
    view = await mountSignedIn(program, <AccountDeletionGate>{screens}</AccountDeletionGate>);
    await until(() => hasText('the meetings'), 'the screens');
    expect(storedKey()).toBeNull();
  });

  it('shows a spinner, not the screens, while a stored operation is being checked', async () => {
    storeIdempotencyKey('0123456789abcdef-key');
    routes[STATUS] = () => new Promise(() => {});
    view = await mountSignedIn(program, <AccountDeletionGate>{screens}</AccountDeletionGate>);
    await flush();
    expect(hasText('the meetings')).toBe(false);
    expect(document.querySelector('[role="status"][aria-busy="true"]')).not.toBeNull();
  });

  it('shows only the status card while an operation is under way, polling it, also without a stored key', async () => {
    let answer: Record<string, unknown> = { state: 'product_data_deleted', outcome: 'running', retryable: false };
    routes[STATUS] = () => answer;
    view = await mountSignedIn(program, <AccountDeletionGate>{screens}</AccountDeletionGate>);
    await until(() => hasText('Другие разделы недоступны, пока операция не завершится.'), 'the status card');
    expect(hasText('the meetings')).toBe(false);
    expect(hasText('Данные удалены. Закрываем учётную запись.')).toBe(true);
    const asked = deletionCalls(STATUS).length;
    answer = { state: 'identity_deleted', outcome: 'manual_review', retryable: false, last_error_code: 'SOMETHING_NEW' };
    await advance(3_000);
    expect(deletionCalls(STATUS)).toHaveLength(asked + 1);
    expect(hasText('Нужна помощь поддержки')).toBe(true);
    expect(hasText('Операцию не удалось продолжить автоматически.')).toBe(true);
    await click(button('Написать в поддержку'));
    expect(program.argsOf('plugin:shell|open')[0]?.path).toBe(
      `mailto:support@localhost?subject=${encodeURIComponent('Удаление аккаунта')}`,
    );
    expect(program.argsOf('home_minimize')).toHaveLength(1);
    await advance(6_000);
    expect(deletionCalls(STATUS)).toHaveLength(asked + 1) /* manual review is not polled */;
  });

  it('blocks the screens when a stored operation cannot be confirmed, until a check succeeds', async () => {
    storeIdempotencyKey('0123456789abcdef-key');
    let down = true;
    routes[STATUS] = () => {
      if (down) throw 'network: unreachable';
      return { state: 'requested', outcome: 'retryable', retryable: true };
    };
    view = await mountSignedIn(program, <AccountDeletionGate>{screens}</AccountDeletionGate>);
    await until(() => hasText('Проверяем удаление аккаунта'), 'the failure card');
    expect(hasText('the meetings')).toBe(false);
    down = false;
    await click(button('Проверить снова'));
    // Requested but retryable: billing was not stopped, the account keeps working.
    await until(() => hasText('the meetings'), 'the screens');
    expect(storedKey()).toBe('0123456789abcdef-key');
  });

  it('looks again when the operation-changed event fires', async () => {
    view = await mountSignedIn(program, <AccountDeletionGate>{screens}</AccountDeletionGate>);
    await until(() => hasText('the meetings'), 'the screens');
    routes[STATUS] = () => ({ state: 'billing_stopped', outcome: 'retryable', retryable: true });
    window.dispatchEvent(new Event(OPERATION_CHANGED_EVENT));
    await until(() => button('Продолжить удаление'), 'the resume button');
    expect(hasText('the meetings')).toBe(false);
  });
});
