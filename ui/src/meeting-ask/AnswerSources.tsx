// The transcript excerpts an answer was built on: at most three distinct
// ones with their time in the recording and speaker, and a count of the rest.
import { clockText } from '../shared/format';
import { useLocalization } from '../shared/LocalizationProvider';
import { speakerLabel } from '../transcript/timeline';

export const SHOWN_SOURCES = 3;

interface Source {
  id?: unknown;
  ts_ms?: unknown;
  text?: unknown;
  channel?: unknown;
  speaker?: unknown;
  speaker_number?: unknown;
}

// Sources with text, each once (by id, else by text).
export function distinctSources(sources: unknown): Source[] {
  if (!Array.isArray(sources)) return [];
  const seen = new Set<string>();
  const out: Source[] = [];
  for (const value of sources) {
    if (typeof value !== 'object' || value === null) continue;
    const source = value as Source;
    if (typeof source.text !== 'string' || source.text.trim() === '') continue;
    const key = source.id !== undefined && source.id !== null ? `id:${String(source.id)}` : `text:${source.text}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(source);
  }
  return out;
}

export function AnswerSources({ sources, baseTs }: { sources: unknown; baseTs: number | null }) {
  const { t } = useLocalization();
  const all = distinctSources(sources);
  if (all.length === 0) return null;
  const rest = all.length - SHOWN_SOURCES;
  return (
    <ul className="mt-2 flex flex-col gap-1 border-l-2 border-border pl-2 text-xs text-muted-foreground" data-answer-sources>
      {all.slice(0, SHOWN_SOURCES).map((source, index) => {
        const at = typeof source.ts_ms === 'number' && baseTs !== null ? clockText(source.ts_ms - baseTs) : null;
        const speaker = speakerLabel(
          {
            channel: source.channel === 'M' ? 'M' : 'K',
            speaker: typeof source.speaker === 'string' || typeof source.speaker === 'number' ? source.speaker : null,
            speaker_number: typeof source.speaker_number === 'number' ? source.speaker_number : null,
          },
          t,
        );
        return (
          <li key={index}>
            {at !== null && `${at} · `}
            {speaker}: «{String(source.text)}»
          </li>
        );
      })}
      {rest > 0 && <li>{t('Ещё: {count}', { count: rest })}</li>}
    </ul>
  );
}
