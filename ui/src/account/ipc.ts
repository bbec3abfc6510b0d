// The commands the account views call, each with its arguments shaped once.
import { invoke } from '../shared/bridge';

// The backend's REST API through the program's gatekeeper; `body` always
// goes out, null when there is none.
export function meetingsApiRequest<T = unknown>(method: string, path: string, body: unknown = null): Promise<T> {
  return invoke<T>('meetings_api_request', { method, path, body });
}

export function accountDeletionApiRequest<T = unknown>(
  method: string,
  path: string,
  body: unknown = null,
  idempotencyKey: string | null = null,
): Promise<T> {
  return invoke<T>('account_deletion_api_request', { method, path, body, idempotencyKey });
}
