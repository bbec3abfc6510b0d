// Product analytics of the home window. Two milestones of an account, the
// first launch and the finished first-run wizard, are reported once each;
// their state lives both in this page's local storage and in the program's
// activation store, and every report takes the higher of the two. Events go
// to the account portal with the user's consent record. Nothing here ever
// shows an error or retries by itself.
import { accountGeneration } from '../shared/account-session';
import { invoke } from '../shared/bridge';
import { spApiRequest } from '../shared/commands';

export type ActivationEvent = 'app_first_launch' | 'onboarding_completed';
export type ActivationState = 'pending' | 'milestone' | 'sent';

export const CONSENT_PATH = '/api/v1/users/me/analytics-consent';
export const EVENTS_PATH = '/api/v1/users/me/analytics-events';
export const NOTICE_VERSION = 'analytics-v1';
export const MAX_DURATION_MS = 604_800_000;

const STORAGE_PREFIXES: Readonly<Record<ActivationEvent, string>> = {
  app_first_launch: 'brivaneth.analytics.first_launch.',
  onboarding_completed: 'brivaneth.analytics.onboarding_completed.',
};

export function activationRank(state: unknown): number {
  return state === 'pending' ? 1 : state === 'milestone' ? 2 : state === 'sent' ? 3 : 0;
}

const asState = (value: unknown): ActivationState | null => (activationRank(value) > 0 ? (value as ActivationState) : null);

// ---- local storage

export function storageKey(event: ActivationEvent, sub: string): string {
  return STORAGE_PREFIXES[event] + sub;
}

// "1" is how an older page recorded a sent event.
export function readLocalState(event: ActivationEvent, sub: string): ActivationState | null {
  try {
    const stored = window.localStorage.getItem(storageKey(event, sub));
    return stored === '1' ? 'sent' : asState(stored);
  } catch {
    return null;
  }
}

function raiseLocalState(event: ActivationEvent, sub: string, state: ActivationState): void {
  if (activationRank(state) <= activationRank(readLocalState(event, sub))) return;
  try {
    window.localStorage.setItem(storageKey(event, sub), state);
  } catch {
    // the program's store still has it
  }
}

// ---- consent

export interface ConsentRecord {
  choice?: unknown;
  notice_version?: unknown;
  account_id?: unknown;
  revision?: unknown;
  expires_at?: unknown;
}

// The record's own rules; the caller adds that no sign-out happened since
// the report began.
export function isConsentValid(record: ConsentRecord | null | undefined, now: number = Date.now()): boolean {
  if (typeof record !== 'object' || record === null) return false;
  const { choice, notice_version, account_id, revision, expires_at } = record;
  if (choice !== 'granted' || notice_version !== NOTICE_VERSION) return false;
  if (typeof account_id !== 'string' || account_id === '') return false;
  if (typeof revision !== 'number' || !Number.isSafeInteger(revision) || revision < 1) return false;
  if (typeof expires_at !== 'string' || expires_at === '') return false;
  const expires = Date.parse(expires_at);
  return Number.isFinite(expires) && expires > now;
}

async function fetchConsent(): Promise<ConsentRecord | null> {
  const answer = await spApiRequest<unknown>('GET', CONSENT_PATH);
  return typeof answer === 'object' && answer !== null && !Array.isArray(answer) ? (answer as ConsentRecord) : null;
}

// ---- event ids

function randomUuid(): string {
  return crypto.randomUUID();
}

// The same account and event always give the same id: the first 16 bytes of
// SHA-256("brivaneth.activation.v1:<event>:<account id>") shaped as a
// version-5 UUID. Without a digest function, a random id.
export async function activationEventId(event: string, accountId: string): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle === undefined || typeof subtle.digest !== 'function') return randomUuid();
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(`brivaneth.activation.v1:${event}:${accountId}`));
  const bytes = new Uint8Array(digest).slice(0, 16);
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x50;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// ---- the report of one milestone

interface ReportOptions {
  onlyIfExisting?: boolean;
  persistPendingBeforeSend?: boolean;
}

// One running report per event and subject.
const inFlight = new Map<string, Promise<void>>();

async function backendState(event: ActivationEvent, sub: string): Promise<ActivationState | null> {
  try {
    return asState(await invoke('get_analytics_activation_state', { event, sub }));
  } catch {
    return null;
  }
}

async function storeBackendState(event: ActivationEvent, sub: string, state: ActivationState): Promise<void> {
  await invoke('set_analytics_activation_state', { event, sub, state });
}

async function runReport(event: ActivationEvent, sub: string, options: ReportOptions, generation: number): Promise<void> {
  const stale = () => accountGeneration() !== generation;
  if (stale()) return;
  const local = readLocalState(event, sub);
  if (local === 'sent') return;

  const remote = await backendState(event, sub);
  if (stale()) return;
  if (remote === 'sent') {
    raiseLocalState(event, sub, 'sent');
    return;
  }
  let current: ActivationState | null = activationRank(remote) >= activationRank(local) ? remote : local;
  if (activationRank(current) > activationRank(local) && current !== null) raiseLocalState(event, sub, current);
  if (options.onlyIfExisting === true && current === null) return;
  if (options.persistPendingBeforeSend === true && current === null) {
    current = 'pending';
    raiseLocalState(event, sub, 'pending');
    await storeBackendState(event, sub, 'pending').catch(() => {});
    if (stale()) return;
  }

  // Data about a person goes out only under a valid consent; without one
  // the stores keep what they hold, and a later report tries again.
  const consent = await fetchConsent();
  if (stale() || consent === null || !isConsentValid(consent)) return;
  const accountId = consent.account_id as string;

  const eventId = await activationEventId(event, accountId);
  if (stale()) return;
  const answer = await spApiRequest<unknown>('POST', EVENTS_PATH, {
    account_id: accountId,
    consent_revision: consent.revision as number,
    event,
    result: 'succeeded',
    platform: 'desktop',
    duration_ms: 0,
    event_id: eventId,
  });
  if (stale()) return;
  const accepted = typeof answer === 'object' && answer !== null && (answer as { accepted?: unknown }).accepted === true;
  const reached: ActivationState = accepted ? 'sent' : 'milestone';
  raiseLocalState(event, sub, reached);
  await storeBackendState(event, sub, reached);
}

// Resolves when the report (or the one it waits behind) is over; never rejects.
export function reportActivation(event: ActivationEvent, sub: string, options: ReportOptions = {}): Promise<void> {
  if (typeof sub !== 'string' || sub === '') return Promise.resolve();
  const generation = accountGeneration();
  const key = `${event}:${sub}`;
  const older = inFlight.get(key);
  if (older !== undefined && (options.onlyIfExisting === true || options.persistPendingBeforeSend !== true)) return Promise.resolve();
  const run = (async () => {
    if (older !== undefined) {
      await older;
      if (accountGeneration() !== generation) return;
    }
    await runReport(event, sub, options, generation);
  })().catch(() => {});
  inFlight.set(key, run);
  void run.then(() => {
    if (inFlight.get(key) === run) inFlight.delete(key);
  });
  return run;
}

export function reportFirstAppLaunchOnce(sub: string): Promise<void> {
  return reportActivation('app_first_launch', sub);
}

export function reportOnboardingCompletedOnce(sub: string): Promise<void> {
  return reportActivation('onboarding_completed', sub, { persistPendingBeforeSend: true });
}

export function retryPendingOnboardingCompletedOnce(sub: string): Promise<void> {
  return reportActivation('onboarding_completed', sub, { onlyIfExisting: true });
}

// ---- timed events

export function clampDuration(elapsedMs: number): number {
  if (!Number.isFinite(elapsedMs)) return elapsedMs > 0 ? MAX_DURATION_MS : 0;
  return Math.min(MAX_DURATION_MS, Math.max(0, Math.round(elapsedMs)));
}

async function reportTimed(event: string, result: 'succeeded' | 'failed', elapsedMs: number, generation: number): Promise<void> {
  if (accountGeneration() !== generation) return;
  const consent = await fetchConsent();
  if (accountGeneration() !== generation || !isConsentValid(consent) || consent === null) return;
  await spApiRequest('POST', EVENTS_PATH, {
    account_id: consent.account_id,
    consent_revision: consent.revision,
    event,
    result,
    platform: 'desktop',
    duration_ms: clampDuration(elapsedMs),
    event_id: randomUuid(),
  });
}

// Runs the operation and reports how it ended and how long it took, only
// under a valid consent and without waiting for the report.
export async function withProductAnalytics<T>(event: string, operation: () => Promise<T>): Promise<T> {
  const generation = accountGeneration();
  const started = performance.now();
  try {
    const value = await operation();
    reportTimed(event, 'succeeded', performance.now() - started, generation).catch(() => {});
    return value;
  } catch (error) {
    reportTimed(event, 'failed', performance.now() - started, generation).catch(() => {});
    throw error;
  }
}
