// The account-deletion operation as the page sees it: its requests, the
// idempotency key this installation started it with, and the window event
// that tells the gate and the settings block to look again.
import { invoke } from '../shared/bridge';
import { errorMessage } from '../shared/errors';
import { accountDeletionApiRequest } from './ipc';

export const IDEMPOTENCY_STORAGE_KEY = 'brivaneth.account-deletion.idempotency';
export const OPERATION_CHANGED_EVENT = 'brivaneth-account-deletion-operation-changed';
export const STATUS_POLL_MS = 3_000;

export interface DeletionOperation {
  state?: string;
  outcome?: string;
  retryable?: boolean;
  last_error_code?: string | null;
  [field: string]: unknown;
}

export interface DeletionPreflight {
  can_start?: boolean;
  preflight_token?: string;
  [field: string]: unknown;
}

// Stands in when local storage fails or lacks the key.
let keptKey: string | null = null;

export function storedIdempotencyKey(): string | null {
  try {
    const stored = window.localStorage.getItem(IDEMPOTENCY_STORAGE_KEY);
    if (stored) return stored;
  } catch {
    // the module's copy answers
  }
  return keptKey;
}

// Not announced: a new key alone changes nothing the gate shows.
export function storeIdempotencyKey(key: string): void {
  keptKey = key;
  try {
    window.localStorage.setItem(IDEMPOTENCY_STORAGE_KEY, key);
  } catch {
    // the module's copy keeps it
  }
}

export function announceOperationChanged(): void {
  window.dispatchEvent(new Event(OPERATION_CHANGED_EVENT));
}

export function removeIdempotencyKey(): void {
  keptKey = null;
  try {
    window.localStorage.removeItem(IDEMPOTENCY_STORAGE_KEY);
  } catch {
    // nothing else to forget
  }
  announceOperationChanged();
}

// The stored key, or a fresh random one that is stored first.
export function idempotencyKeyForStart(): string {
  const stored = storedIdempotencyKey();
  if (stored !== null) return stored;
  const created = crypto.randomUUID();
  storeIdempotencyKey(created);
  return created;
}

// The backend knows no deletion operation of this account.
export function isNoOperationFailure(error: unknown): boolean {
  const text = errorMessage(error) ?? String(error);
  return text.includes('HTTP 404') || text.includes('DELETION_SAGA_NOT_FOUND');
}

export function isUnderWay(operation: DeletionOperation | null | undefined): boolean {
  if (operation === null || operation === undefined) return false;
  return operation.state !== 'requested' || operation.outcome === 'completed';
}

function asOperation(answer: unknown): DeletionOperation {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) throw new Error('the deletion answer is not a record');
  return answer as DeletionOperation;
}

export async function deletionPreflight(): Promise<DeletionPreflight> {
  return asOperation(await accountDeletionApiRequest('GET', '/api/account/deletion/preflight')) as DeletionPreflight;
}

export async function deletionStatus(): Promise<DeletionOperation> {
  return asOperation(await accountDeletionApiRequest('GET', '/api/account/deletion/status'));
}

export async function reauthenticate(): Promise<void> {
  await invoke('keycloak_reauthenticate');
}

export async function deletionStart(idempotencyKey: string, preflightToken: string): Promise<DeletionOperation> {
  return asOperation(
    await accountDeletionApiRequest(
      'POST',
      '/api/account/deletion/start',
      { confirmed: true, preflight_token: preflightToken },
      idempotencyKey,
    ),
  );
}

export async function deletionResume(): Promise<DeletionOperation> {
  return asOperation(await accountDeletionApiRequest('POST', '/api/account/deletion/resume', {}));
}
