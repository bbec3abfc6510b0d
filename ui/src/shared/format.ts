// Small text helpers the views share.

// "mm:ss", or "h:mm:ss" from one hour on; "00:00" for no usable value.
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '00:00';
  const total = Math.round(seconds);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const rest = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${two(minutes)}:${two(rest)}`;
}

// A time in the recording from milliseconds: "mm:ss", from one hour on
// "hh:mm:ss", each part two digits; "00:00" for no usable value.
export function clockText(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return hours > 0 ? `${two(hours)}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

// First letters of at most two words, upper case; "?" for an empty name.
export function initials(name: string | null | undefined): string {
  const letters = (name ?? '')
    .split(' ')
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => [...word][0]?.toUpperCase() ?? '')
    .join('');
  return letters === '' ? '?' : letters;
}

const MAX_PHONE_CHARS_AFTER_PLUS = 23;

// Keeps digits, "+", whitespace, "(", ")" and "-"; one leading "+" only if
// the input began with one; at most 23 characters after it. Without any
// digit the result is "+" or empty.
export function filterPhoneInput(input: string): string {
  const kept = input.replace(/[^\d+\s()-]/g, '').replace(/^\s+/, '');
  const leadingPlus = kept.startsWith('+');
  const body = kept.replace(/\+/g, '').slice(0, MAX_PHONE_CHARS_AFTER_PLUS);
  if (!/\d/.test(body)) return leadingPlus ? '+' : '';
  return (leadingPlus ? '+' : '') + body;
}
