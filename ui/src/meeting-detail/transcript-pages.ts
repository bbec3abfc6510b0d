// Live and final transcript pages applied to what the view holds: a page
// that says `replace_snapshot` replaces the lines from its time on, any
// other page is merged in.
import { mergeTranscriptLines, type TranscriptLineRecord, type TranscriptPage } from '../shared/meetings-api';
import { replaceLinesFrom } from './detail-state';

export interface TranscriptWindow {
  lines: TranscriptLineRecord[];
  total: number;
  baseTs: number;
}

export const replaceFrom = (page: TranscriptPage): number => page.replace_from_ms ?? 0;

export function applyPageToLines(lines: readonly TranscriptLineRecord[], page: TranscriptPage): TranscriptLineRecord[] {
  if (page.replace_snapshot === true) return replaceLinesFrom(lines, page.lines, replaceFrom(page));
  return page.lines.length === 0 ? [...lines] : mergeTranscriptLines(lines, page.lines);
}

export function applyLivePage(current: TranscriptWindow, page: TranscriptPage): TranscriptWindow {
  if (page.replace_snapshot === true) {
    return {
      lines: applyPageToLines(current.lines, page),
      total: page.total ?? page.lines.length,
      baseTs: typeof page.base_ts_ms === 'number' ? page.base_ts_ms : current.baseTs,
    };
  }
  if (page.lines.length === 0) return current;
  return {
    lines: applyPageToLines(current.lines, page),
    total: current.total + page.lines.length,
    baseTs: Math.min(current.baseTs, ...page.lines.map((line) => line.ts_ms)),
  };
}

// The lines whose text holds the query, ignoring case.
export function searchLines(lines: readonly TranscriptLineRecord[], query: string): TranscriptLineRecord[] {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === '') return [];
  return lines.filter((line) => line.text.toLocaleLowerCase().includes(needle));
}

// The text cut at each match, with the matches marked.
export function matchParts(text: string, query: string): Array<{ text: string; match: boolean }> {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === '') return [{ text, match: false }];
  const lower = text.toLocaleLowerCase();
  const parts: Array<{ text: string; match: boolean }> = [];
  let at = 0;
  for (let found = lower.indexOf(needle); found !== -1; found = lower.indexOf(needle, at)) {
    if (found > at) parts.push({ text: text.slice(at, found), match: false });
    parts.push({ text: text.slice(found, found + needle.length), match: true });
    at = found + needle.length;
  }
  if (at < text.length) parts.push({ text: text.slice(at), match: false });
  return parts;
}
