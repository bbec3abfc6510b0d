// The rules of the profile form: the fields a record fills, what a save
// sends, the phone field's reformatting and the e-mail check.
import { defaultTimeZone } from './display-time-zone';
import type { AccountProfile, ProfileChange } from './profile-client';

export interface ProfileForm {
  name: string;
  email: string;
  phone: string;
  timezone: string;
  currentPassword: string;
}

export function formOf(profile: AccountProfile): ProfileForm {
  return {
    name: profile.name ?? '',
    email: profile.email ?? '',
    phone: profile.phone ?? '',
    timezone: profile.timezone ?? defaultTimeZone(),
    currentPassword: '',
  };
}

export function emailChanged(profile: AccountProfile, form: ProfileForm): boolean {
  return form.email.trim() !== (profile.email ?? '');
}

// The password is asked for only when the address changes on an account that has one.
export function needsCurrentPassword(profile: AccountProfile, form: ProfileForm): boolean {
  return emailChanged(profile, form) && profile.has_password === true;
}

// Only the keys whose value changed; the time zone is compared with what the
// field first showed, so an untouched default is never sent.
export function profileChange(profile: AccountProfile, form: ProfileForm): ProfileChange {
  const change: ProfileChange = {};
  const name = form.name.trim();
  if (name !== (profile.name ?? '')) change.name = name;
  const phone = form.phone.trim();
  if (phone !== (profile.phone ?? '')) change.phone = phone;
  if (form.timezone !== formOf(profile).timezone) change.timezone = form.timezone;
  if (emailChanged(profile, form)) {
    change.email = form.email.trim();
    if (profile.has_password === true) change.current_password = form.currentPassword;
  }
  return change;
}

// Something without white space or "@", the "@", then a domain with a full
// stop that has such characters on both sides.
const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isPlausibleEmail(text: string): boolean {
  return EMAIL_FORM.test(text);
}

const PHONE_REST_MAX = 23;

// Keeps digits, "+", white space, parentheses and hyphens; one leading "+"
// at most; the rest cut to 23 characters. Text without a digit becomes a
// lone "+" (when it began with one) or nothing.
export function reformatPhone(text: string): string {
  const kept = text.replace(/[^\d+\s()-]/g, '').replace(/^\s+/, '');
  if (kept === '') return '';
  const plus = kept.startsWith('+');
  const rest = kept.replace(/\+/g, '');
  if (!/\d/.test(rest)) return plus ? '+' : '';
  return (plus ? '+' : '') + rest.slice(0, PHONE_REST_MAX);
}

export function digitsBefore(text: string, position: number): number {
  return (text.slice(0, position).match(/\d/g) ?? []).length;
}

// The caret position right after the `digits`-th digit of the text (after a
// leading "+" when there is no digit to pass).
export function caretAfterDigits(text: string, digits: number): number {
  if (digits <= 0) return text.startsWith('+') ? 1 : 0;
  let seen = 0;
  for (let i = 0; i < text.length; i += 1) {
    if (/\d/.test(text[i] ?? '')) {
      seen += 1;
      if (seen === digits) return i + 1;
    }
  }
  return text.length;
}

// Up to two upper-cased first letters of the name's words (of the e-mail
// without a name); "?" when there are none.
export function initialsOf(name: string | null | undefined, email?: string | null): string {
  const source = typeof name === 'string' ? name : (email ?? '');
  const letters = source
    .split(/\s+/)
    .filter((word) => word !== '')
    .map((word) => Array.from(word)[0] ?? '')
    .join('')
    .toUpperCase();
  const two = Array.from(letters).slice(0, 2).join('');
  return two === '' ? '?' : two;
}
