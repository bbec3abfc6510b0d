// Meetings grouped by calendar day in the account's time zone, and the
// times and durations of a row.
import { isValidTimeZone } from '../account/display-time-zone';
import type { MeetingListItem } from '../shared/meetings-api';

export interface DayGroup {
  day: string; // YYYY-MM-DD
  heading: string;
  items: MeetingListItem[];
}

// The account's zone when the runtime knows it, else the local one.
export function usableTimeZone(zone: unknown): string | undefined {
  return isValidTimeZone(zone) ? zone : undefined;
}

export function dayKey(time: number, timeZone: string | undefined): string {
  const parts = new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(time);
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('year')}-${part('month')}-${part('day')}`;
}

// The calendar date before `day`, whatever the clock did that night.
export function previousDay(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  const date = new Date(Date.UTC(y!, m! - 1, d! - 1));
  return date.toISOString().slice(0, 10);
}

export interface DayTexts {
  today: string;
  yesterday: string;
  locale: string;
}

export function dayHeading(day: string, now: number, timeZone: string | undefined, texts: DayTexts): string {
  const today = dayKey(now, timeZone);
  if (day === today) return texts.today;
  if (day === previousDay(today)) return texts.yesterday;
  const [y, m, d] = day.split('-').map(Number);
  return new Intl.DateTimeFormat(texts.locale, { day: 'numeric', month: 'long', timeZone: 'UTC' }).format(Date.UTC(y!, m! - 1, d!));
}

const startOf = (item: MeetingListItem) => {
  const time = Date.parse(item.startedAt);
  return Number.isFinite(time) ? time : 0;
};

export function groupByDay(items: readonly MeetingListItem[], now: number, timeZone: string | undefined, texts: DayTexts): DayGroup[] {
  const groups = new Map<string, MeetingListItem[]>();
  for (const item of items) {
    const day = dayKey(startOf(item), timeZone);
    groups.set(day, [...(groups.get(day) ?? []), item]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a < b ? 1 : a > b ? -1 : 0))
    .map(([day, members]) => ({
      day,
      heading: dayHeading(day, now, timeZone, texts),
      items: [...members].sort((a, b) => startOf(b) - startOf(a)),
    }));
}

const two = (n: number) => String(n).padStart(2, '0');

export function startTime(item: MeetingListItem, timeZone: string | undefined): string {
  const parts = new Intl.DateTimeFormat('en-GB', { timeZone, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).formatToParts(startOf(item));
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '00';
  return `${part('hour')}:${part('minute')}`;
}

export function rowDuration(seconds: number | null): string {
  if (seconds === null || !(seconds > 0)) return '00:00';
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${two(minutes)}:${two(rest)}`;
}
