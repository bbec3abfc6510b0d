// The time zone the meeting views show times in: the profile's zone once it
// is known, else (null) the computer's. Loaded with the profile on first use;
// a sign-out forgets it.
import { useEffect, useSyncExternalStore } from 'react';
import { accountGeneration, registerSessionCacheReset } from '../shared/account-session';
import { loadAccountProfile } from './profile-client';

export const TIME_ZONE_CHOICES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'Pacific/Honolulu', label: 'UTC-10 (Honolulu)' },
  { value: 'America/Anchorage', label: 'UTC-9 (Anchorage)' },
  { value: 'America/Los_Angeles', label: 'UTC-8 (Los Angeles)' },
  { value: 'America/Denver', label: 'UTC-7 (Denver)' },
  { value: 'America/Chicago', label: 'UTC-6 (Chicago)' },
  { value: 'America/New_York', label: 'UTC-5 (New York)' },
  { value: 'America/Sao_Paulo', label: 'UTC-3 (São Paulo)' },
  { value: 'UTC', label: 'UTC+0 (UTC)' },
  { value: 'Europe/London', label: 'UTC+0 (London)' },
  { value: 'Europe/Lisbon', label: 'UTC+0 (Lisbon)' },
  { value: 'Europe/Berlin', label: 'UTC+1 (Berlin)' },
  { value: 'Europe/Paris', label: 'UTC+1 (Paris)' },
  { value: 'Europe/Madrid', label: 'UTC+1 (Madrid)' },
  { value: 'Europe/Rome', label: 'UTC+1 (Rome)' },
  { value: 'Europe/Warsaw', label: 'UTC+1 (Warsaw)' },
  { value: 'Europe/Athens', label: 'UTC+2 (Athens)' },
  { value: 'Europe/Helsinki', label: 'UTC+2 (Helsinki)' },
  { value: 'Europe/Istanbul', label: 'UTC+3 (Istanbul)' },
  { value: 'Asia/Dubai', label: 'UTC+4 (Dubai)' },
  { value: 'Asia/Karachi', label: 'UTC+5 (Karachi)' },
  { value: 'Asia/Almaty', label: 'UTC+5 (Almaty)' },
  { value: 'Asia/Bangkok', label: 'UTC+7 (Bangkok)' },
  { value: 'Asia/Singapore', label: 'UTC+8 (Singapore)' },
  { value: 'Asia/Tokyo', label: 'UTC+9 (Tokyo)' },
  { value: 'Asia/Seoul', label: 'UTC+9 (Seoul)' },
  { value: 'Australia/Sydney', label: 'UTC+10 (Sydney)' },
  { value: 'Pacific/Auckland', label: 'UTC+12 (Auckland)' },
];

// A zone the platform's date formatter accepts.
export function isValidTimeZone(zone: unknown): zone is string {
  if (typeof zone !== 'string' || zone === '') return false;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

export function defaultTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof zone === 'string' && zone !== '' ? zone : 'UTC';
  } catch {
    return 'UTC';
  }
}

let zone: string | null = null;
let loaded = false;
const listeners = new Set<() => void>();

function set(next: string | null, nowLoaded: boolean): void {
  zone = next;
  loaded = nowLoaded;
  for (const listener of [...listeners]) listener();
}

export function displayTimeZone(): string | null {
  return zone;
}

export function setDisplayTimeZone(next: unknown): void {
  set(isValidTimeZone(next) ? next : null, true);
}

export function resetDisplayTimeZone(): void {
  set(null, false);
}

registerSessionCacheReset(resetDisplayTimeZone);

function loadOnce(): void {
  if (loaded) return;
  loaded = true;
  const startedIn = accountGeneration();
  loadAccountProfile().then(
    (profile) => {
      if (startedIn === accountGeneration() && isValidTimeZone(profile.timezone)) set(profile.timezone, true);
    },
    () => {},
  );
}

// The zone to show times in, or null for the computer's.
export function useDisplayTimeZone(): string | null {
  useEffect(loadOnce, []);
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    displayTimeZone,
  );
}

const asDate = (instant: Date | number | string) => (instant instanceof Date ? instant : new Date(instant));

// Two-digit hour and minute in the zone (the computer's when null).
export function formatTimeInZone(instant: Date | number | string, zoneName: string | null, locale = 'ru'): string {
  return new Intl.DateTimeFormat(locale, {
    hour: '2-digit',
    minute: '2-digit',
    timeZone: zoneName ?? undefined,
  }).format(asDate(instant));
}

// The calendar date in the zone as YYYY-MM-DD.
export function formatDateInZone(date: Date | number | string, zoneName: string | null): string {
  const parts = new Intl.DateTimeFormat('en-US', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    timeZone: zoneName ?? undefined,
  }).formatToParts(asDate(date));
  const part = (type: string) => parts.find((item) => item.type === type)?.value ?? '';
  return `${part('year').padStart(4, '0')}-${part('month')}-${part('day')}`;
}
