// Times the meeting detail shows: offsets in the recording, times in the
// chat since its origin, and the header's start date with the duration.
import { clockText } from '../shared/format';
import type { TranscriptLineRecord } from '../shared/meetings-api';

export { clockText };

const DAY_MS = 86_400_000;
// Below this a base time is an offset, not a wall-clock time.
const WALL_CLOCK_MS = 100_000_000_000;


export function lineOffsetMs(line: Pick<TranscriptLineRecord, 'recording_ms' | 'ts_ms'>, baseTs: number): number {
  return typeof line.recording_ms === 'number' && Number.isFinite(line.recording_ms) ? line.recording_ms : line.ts_ms - baseTs;
}

export function lineTimeText(line: Pick<TranscriptLineRecord, 'recording_ms' | 'ts_ms'>, baseTs: number): string {
  return clockText(lineOffsetMs(line, baseTs));
}

// The wall-clock time chat times count from: the transcript's base (or its
// first line) when that is a wall-clock time, else the meeting's start.
export function chatOrigin(baseTs: number, firstLineTs: number | undefined, startedAt: string | undefined): number | undefined {
  const base = baseTs > 0 ? baseTs : (firstLineTs ?? 0);
  if (base > WALL_CLOCK_MS) return base;
  const started = Date.parse(startedAt ?? '');
  return Number.isFinite(started) ? started : undefined;
}

// Nothing outside the first day after the origin.
export function chatTimeText(tsMs: number, origin: number | undefined): string {
  if (origin === undefined) return '';
  const offset = tsMs - origin;
  if (!Number.isFinite(offset) || offset < 0 || offset > DAY_MS) return '';
  return clockText(offset);
}

// Day, long month, year and 24-hour time in the account's zone.
export function headerDateText(startedAt: string | undefined, locale: string, timeZone: string | undefined): string {
  const time = Date.parse(startedAt ?? '');
  if (!Number.isFinite(time)) return '';
  const date = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', year: 'numeric', timeZone }).format(time);
  const clock = new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZone }).format(time);
  return `${date}, ${clock}`;
}

// Whole minutes, at least one; none for a meeting without a length.
export function durationMinutes(durationSec: number | null | undefined): number | undefined {
  if (typeof durationSec !== 'number' || !(durationSec > 0)) return undefined;
  return Math.max(1, Math.round(durationSec / 60));
}
