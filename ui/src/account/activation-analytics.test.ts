import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  activationEventId,
  activationRank,
  isConsentValid,
  readLocalState,
  reportFirstAppLaunchOnce,
  reportOnboardingCompletedOnce,
  retryPendingOnboardingCompletedOnce,
  storageKey,
  withProductAnalytics,
} from './activation-analytics';
import { resetAccountProfileSession } from './profile-client';
import { installFakeProgram, removeFakeProgram, type FakeProgram } from './testing';

const SUB = 'user-1';
const VALID_CONSENT = {
  choice: 'granted',
  notice_version: 'analytics-v1',
  account_id: 'acct-123',
  revision: 7,
  expires_at: '2999-01-01T00:00:00Z',
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((ok) => {
    resolve = ok;
  });
  return { promise, resolve };
}

let program: FakeProgram;
let backend: Map<string, string>;
let consent: () => unknown;
let accept: () => unknown;
// Every step in order: "get", "set:<state>", "consent", "post".
let steps: string[];

beforeEach(() => {
  window.localStorage.clear();
  program = installFakeProgram();
  backend = new Map();
  steps = [];
  consent = () => VALID_CONSENT;
  accept = () => ({ accepted: true });
  program.on('get_analytics_activation_state', (args) => {
    steps.push('get');
    return backend.get(`${args.event}:${args.sub}`) ?? null;
  });
  program.on('set_analytics_activation_state', (args) => {
    steps.push(`set:${args.state}`);
    const key = `${args.event}:${args.sub}`;
    if (activationRank(args.state) > activationRank(backend.get(key))) backend.set(key, args.state as string);
    return null;
  });
  program.on('sp_api_request', (args) => {
    if (args.path === '/api/v1/users/me/analytics-consent') {
      steps.push('consent');
      return consent();
    }
    steps.push('post');
    return accept();
  });
});

afterEach(() => {
  removeFakeProgram();
});

const posts = () => program.argsOf('sp_api_request').filter((args) => args.method === 'POST');

describe('the activation event id', () => {
  it('is fixed by the account and the event, shaped as a version-5 UUID', async () => {
    expect(await activationEventId('app_first_launch', 'acct-123')).toBe('f3c08286-2521-5992-9aea-5c6445822a72');
    expect(await activationEventId('onboarding_completed', 'acct-123')).toBe('4908453f-b991-5756-88e1-252a37149add');
    expect(await activationEventId('app_first_launch', 'acct-124')).not.toBe('f3c08286-2521-5992-9aea-5c6445822a72');
  });
});

describe('the consent record', () => {
  it.each([
    ['valid', {}, true],
    ['denied', { choice: 'denied' }, false],
    ['another notice', { notice_version: 'analytics-v2' }, false],
    ['no account', { account_id: '' }, false],
    ['revision 0', { revision: 0 }, false],
    ['a fractional revision', { revision: 1.5 }, false],
    ['the largest safe revision', { revision: 2 ** 53 - 1 }, true],
    ['a revision past 2^53 - 1', { revision: 2 ** 53 }, false],
    ['a revision as text', { revision: '7' }, false],
    ['expired', { expires_at: '2001-01-01T00:00:00Z' }, false],
    ['an unreadable expiry', { expires_at: 'soon' }, false],
  ])('%s', (_name, change, valid) => {
    expect(isConsentValid({ ...VALID_CONSENT, ...change })).toBe(valid);
  });
});

describe('reporting a milestone', () => {
  it('posts the first launch once under a valid consent and records it as sent in both stores', async () => {
    await reportFirstAppLaunchOnce(SUB);
    expect(posts()).toEqual([
      {
        method: 'POST',
        path: '/api/v1/users/me/analytics-events',
        body: {
          account_id: 'acct-123',
          consent_revision: 7,
          event: 'app_first_launch',
          result: 'succeeded',
          platform: 'desktop',
          duration_ms: 0,
          event_id: 'f3c08286-2521-5992-9aea-5c6445822a72',
        },
      },
    ]);
    expect(readLocalState('app_first_launch', SUB)).toBe('sent');
    expect(backend.get(`app_first_launch:${SUB}`)).toBe('sent');

    steps = [];
    await reportFirstAppLaunchOnce(SUB);
    expect(steps).toEqual([]) /* the local "sent" ends it before the program is asked */;
  });

  it('takes an older page\'s "1" as sent and a back-end "sent" over an empty local store', async () => {
    window.localStorage.setItem(storageKey('app_first_launch', SUB), '1');
    await reportFirstAppLaunchOnce(SUB);
    expect(steps).toEqual([]);

    backend.set(`onboarding_completed:${SUB}`, 'sent');
    await reportOnboardingCompletedOnce(SUB);
    expect(steps).toEqual(['get']);
    expect(readLocalState('onboarding_completed', SUB)).toBe('sent');
  });

  it.each([
    ['denied', { choice: 'denied' }],
    ['expired', { expires_at: '2001-01-01T00:00:00Z' }],
    ['revision 0', { revision: 0 }],
  ])('posts nothing when the consent is %s and keeps the stores as they were', async (_name, change) => {
    consent = () => ({ ...VALID_CONSENT, ...change });
    await reportFirstAppLaunchOnce(SUB);
    expect(posts()).toEqual([]);
    expect(readLocalState('app_first_launch', SUB)).toBeNull();
    expect(backend.has(`app_first_launch:${SUB}`)).toBe(false);

    // A finished wizard stays pending in both stores for a later report.
    await reportOnboardingCompletedOnce(SUB);
    expect(posts()).toEqual([]);
    expect(readLocalState('onboarding_completed', SUB)).toBe('pending');
    expect(backend.get(`onboarding_completed:${SUB}`)).toBe('pending');

    consent = () => VALID_CONSENT;
    await retryPendingOnboardingCompletedOnce(SUB);
    expect(posts()).toHaveLength(1);
    expect(posts()[0]?.body).toMatchObject({ consent_revision: 7, event: 'onboarding_completed' });
    expect(readLocalState('onboarding_completed', SUB)).toBe('sent');
  });

  it('keeps a refused post as a milestone and repeats it under consent', async () => {
    accept = () => ({ accepted: false });
    await reportFirstAppLaunchOnce(SUB);
    expect(posts()).toHaveLength(1);
    expect(readLocalState('app_first_launch', SUB)).toBe('milestone');
    expect(backend.get(`app_first_launch:${SUB}`)).toBe('milestone');

    accept = () => ({ accepted: true });
    await reportFirstAppLaunchOnce(SUB);
    expect(posts()).toHaveLength(2);
    expect(readLocalState('app_first_launch', SUB)).toBe('sent');
  });

  it('merges the two stores by rank, the back end winning a tie', async () => {
    window.localStorage.setItem(storageKey('onboarding_completed', SUB), 'pending');
    backend.set(`onboarding_completed:${SUB}`, 'milestone');
    consent = () => ({ ...VALID_CONSENT, expires_at: '2001-01-01T00:00:00Z' });
    await retryPendingOnboardingCompletedOnce(SUB);
    // The back end's milestone raised the local store, and without consent a milestone is not posted again.
    expect(readLocalState('onboarding_completed', SUB)).toBe('milestone');
    expect(posts()).toHaveLength(0);
  });

  it('records a finished wizard as pending in both stores before anything is sent', async () => {
    await reportOnboardingCompletedOnce(SUB);
    expect(steps).toEqual(['get', 'set:pending', 'consent', 'post', 'set:sent']);
  });

  it('retries an onboarding report only when one was recorded before', async () => {
    await retryPendingOnboardingCompletedOnce(SUB);
    expect(steps).toEqual(['get']);
    window.localStorage.setItem(storageKey('onboarding_completed', SUB), 'pending');
    await retryPendingOnboardingCompletedOnce(SUB);
    expect(steps).toEqual(['get', 'get', 'consent', 'post', 'set:sent']);
  });

  it('runs two quick reports of one user one after the other; a retry meanwhile does nothing', async () => {
    const firstConsent = deferred<unknown>();
    consent = () => firstConsent.promise;
    const first = reportOnboardingCompletedOnce(SUB);
    const second = reportOnboardingCompletedOnce(SUB);
    const retry = retryPendingOnboardingCompletedOnce(SUB);
    await vi.waitFor(() => expect(steps).toContain('consent'));
    await retry;
    expect(steps).toEqual(['get', 'set:pending', 'consent']) /* the second waits, the retry dropped out */;
    consent = () => VALID_CONSENT;
    firstConsent.resolve(VALID_CONSENT);
    await Promise.all([first, second]);
    // The second ran after the first had sent and stopped at the local "sent".
    expect(steps).toEqual(['get', 'set:pending', 'consent', 'post', 'set:sent']);
    expect(posts()).toHaveLength(1);
  });

  it('stops at its next check when the user signs out while it waits for the portal', async () => {
    const waiting = deferred<unknown>();
    consent = () => waiting.promise;
    const report = reportFirstAppLaunchOnce(SUB);
    await vi.waitFor(() => expect(steps).toContain('consent'));
    resetAccountProfileSession();
    waiting.resolve(VALID_CONSENT);
    await report;
    expect(posts()).toHaveLength(0);
    expect(readLocalState('app_first_launch', SUB)).toBeNull();
    expect(backend.size).toBe(0);
  });

  it('does nothing without a subject, and survives a program that refuses every command', async () => {
    await reportFirstAppLaunchOnce('');
    expect(program.calls).toHaveLength(0);
    removeFakeProgram();
    program = installFakeProgram();
    await expect(reportOnboardingCompletedOnce(SUB)).resolves.toBeUndefined();
    expect(readLocalState('onboarding_completed', SUB)).toBe('pending');
  });
});

describe('timed product events', () => {
  it('reports how an operation ended and how long it took, under a valid consent only', async () => {
    vi.spyOn(performance, 'now').mockReturnValueOnce(1_000).mockReturnValueOnce(1_250.6);
    await expect(withProductAnalytics('export', async () => 'done')).resolves.toBe('done');
    await vi.waitFor(() => expect(posts()).toHaveLength(1));
    const body = posts()[0]?.body as Record<string, unknown>;
    expect(body).toMatchObject({ event: 'export', result: 'succeeded', duration_ms: 251, consent_revision: 7, platform: 'desktop' });
    expect(body.event_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-/);

    vi.spyOn(performance, 'now').mockReturnValueOnce(0).mockReturnValueOnce(10 * 24 * 3600 * 1000);
    await expect(withProductAnalytics('export', () => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
    await vi.waitFor(() => expect(posts()).toHaveLength(2));
    expect(posts()[1]?.body).toMatchObject({ result: 'failed', duration_ms: 604_800_000 });

    consent = () => ({ ...VALID_CONSENT, revision: 0 });
    await withProductAnalytics('export', async () => 1);
    await vi.waitFor(() => expect(steps.filter((step) => step === 'consent')).toHaveLength(3));
    expect(posts()).toHaveLength(2);
  });
});
