// Whether the program can reach its backend, asked afresh each time: the
// program answers after a bounded check of its own (up to about 5 s).
// Outside the program there is nothing to ask.
import { invoke } from './bridge/core';
import { isShellPresent } from './platform';

export const BACKEND_STATUS_COMMAND = 'plugin:app|backend_status';

export interface BackendStatus {
  url: string; // the backend's base address
  reachable: boolean;
}

// Null when there is no answer to show: no program, a failed call or a reply
// of another shape.
export async function backendStatus(): Promise<BackendStatus | null> {
  if (!isShellPresent()) return null;
  try {
    const reply = await invoke<Record<string, unknown> | null>(BACKEND_STATUS_COMMAND);
    const url = reply?.url;
    const reachable = reply?.reachable;
    if (typeof url !== 'string' || typeof reachable !== 'boolean') return null;
    return { url, reachable };
  } catch (error) {
    console.warn('[backend] status check failed:', error);
    return null;
  }
}
