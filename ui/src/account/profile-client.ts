// The signed-in user's profile on the account portal: loading and changing
// it, the avatar, and the last loaded record kept for the profile menu.
// An answer that arrives for an older account generation is handed to its
// caller but never cached, so a signed-out account's data cannot reappear.
import { useSyncExternalStore } from 'react';
import { accountGeneration, advanceAccountGeneration, registerSessionCacheReset } from '../shared/account-session';
import { fileToBase64, spApiRequest, spDeleteAvatar, spUploadAvatar } from '../shared/commands';
import { WEBSITE_ORIGIN } from './site';

export { fileToBase64 };

export interface AccountProfile {
  name?: string | null;
  email?: string | null;
  email_verified?: boolean;
  has_password?: boolean;
  phone?: string | null;
  timezone?: string | null;
  avatar_url?: string | null;
  [field: string]: unknown;
}

// The body of a profile save: only what changed.
export interface ProfileChange {
  name?: string;
  phone?: string;
  timezone?: string;
  email?: string;
  current_password?: string;
}

export const PROFILE_PATH = '/api/v1/users/me';
export const SEND_VERIFICATION_PATH = '/api/v1/auth/send-verification';

let cached: AccountProfile | null = null;
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function cachedAccountProfile(): AccountProfile | null {
  return cached;
}

function forgetCachedProfile(): void {
  cached = null;
  changed();
}

// A sign-out advances the generation itself before its resets run.
registerSessionCacheReset(forgetCachedProfile);

// What a sign-out does to the profile: a new generation and an empty cache.
export function resetAccountProfileSession(): void {
  advanceAccountGeneration();
  forgetCachedProfile();
}

function asProfile(answer: unknown): AccountProfile {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) throw new Error('the profile answer is not a record');
  return answer as AccountProfile;
}

// Runs a request that answers with the profile and caches the answer when
// no sign-out happened since the request started.
async function profileRequest(request: () => Promise<unknown>): Promise<AccountProfile> {
  const startedIn = accountGeneration();
  const profile = asProfile(await request());
  if (startedIn === accountGeneration()) {
    cached = profile;
    changed();
  }
  return profile;
}

export function loadAccountProfile(): Promise<AccountProfile> {
  return profileRequest(() => spApiRequest('GET', PROFILE_PATH));
}

export function saveAccountProfile(change: ProfileChange): Promise<AccountProfile> {
  return profileRequest(() => spApiRequest('PUT', PROFILE_PATH, change));
}

export async function sendVerificationEmail(email: string): Promise<void> {
  await spApiRequest('POST', SEND_VERIFICATION_PATH, { email });
}

export async function uploadAvatar(file: File): Promise<AccountProfile> {
  const data = await fileToBase64(file);
  return profileRequest(() => spUploadAvatar(file.name, file.type, data));
}

export function deleteAvatar(): Promise<AccountProfile> {
  return profileRequest(() => spDeleteAvatar());
}

const ABSOLUTE_HTTP = /^https?:\/\//i;

// The picture's address. An absolute http(s) value is used as it is; any
// other value is a path on the web site and must stay there: a value that
// would lead to another host ("//host/x", "@host/x", backslashes) or to
// another scheme gives no picture.
export function avatarUrl(profile: AccountProfile | null | undefined, origin: string = WEBSITE_ORIGIN): string | null {
  const value = profile?.avatar_url;
  if (typeof value !== 'string' || value === '') return null;
  if (ABSOLUTE_HTTP.test(value)) {
    try {
      const absolute = new URL(value);
      return absolute.protocol === 'http:' || absolute.protocol === 'https:' ? value : null;
    } catch {
      return null;
    }
  }
  // Refused before resolving: each would point elsewhere once pasted behind the origin.
  if (value.startsWith('//') || value.startsWith('@') || value.includes('\\') || /[\u0000-\u0020\u007f]/.test(value)) return null;
  try {
    const site = new URL(origin);
    const resolved = new URL(value, site);
    if (resolved.origin !== site.origin) return null;
    return resolved.href;
  } catch {
    return null;
  }
}

export function useAccountProfile(): AccountProfile | null {
  return useSyncExternalStore(subscribe, cachedAccountProfile);
}
