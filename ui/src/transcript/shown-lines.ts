// What the Transcript tab shows: the saved lines before the live ones, in
// time order, each with its time and the text its copy button copies.
import { formatDuration } from '../shared/format';
import { buildTranscriptLines, type ShownLine, type TranscriptState } from './timeline';

export const DRAFT_KEY = 'transcript.draft';
export const RENDER_BATCH = 120;
export const PRELOAD_DISTANCE_PX = 600;

export function shownLines(state: TranscriptState, priorLines: readonly ShownLine[]): ShownLine[] {
  const all = [...priorLines, ...buildTranscriptLines(state)];
  return all.map((line, index) => ({ line, index })).sort((a, b) => a.line.atMs - b.line.atMs || a.index - b.index).map(({ line }) => line);
}

// Whole seconds of the recording: "mm:ss", from one hour on "h:mm:ss".
export function formatLineTime(ms: number | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '00:00';
  return formatDuration(Math.floor(ms / 1000));
}

export function copyTextOf(line: Pick<ShownLine, 'text' | 'partial' | 'draft'>, draftLabel: string): string {
  return line.partial || line.draft ? `${draftLabel}: ${line.text}` : line.text;
}

// The confirmed part and the provisional rest of a line's text.
export function textParts(line: Pick<ShownLine, 'text' | 'confirmedText' | 'partial'>): { confirmed: string; provisional: string } {
  if (line.partial && line.confirmedText !== '' && line.text.startsWith(line.confirmedText)) {
    return { confirmed: line.confirmedText, provisional: line.text.slice(line.confirmedText.length) };
  }
  if (line.partial && line.confirmedText === '') return { confirmed: '', provisional: line.text };
  return { confirmed: line.text, provisional: '' };
}
