// The chat tab: each coach answer with its question, label, time since the
// chat's origin and up to three sources.
import { AnswerMarkdown } from '../shared/answer/AnswerMarkdown';
import { useLocalization } from '../shared/LocalizationProvider';
import type { ChatTurn, TranscriptLineRecord } from '../shared/meetings-api';
import { lineSpeaker, turnLabel } from './copy-formats';
import { chatTimeText, clockText } from './times';

export const SHOWN_SOURCES = 3;

interface Source {
  id?: unknown;
  ts_ms?: unknown;
  text?: unknown;
  channel?: unknown;
  speaker?: unknown;
  speaker_number?: unknown;
}

interface Attachment {
  id?: unknown;
  file_name?: unknown;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

// Sources with text, each once (by id, else by text).
export function distinctSources(sources: unknown): Source[] {
  if (!Array.isArray(sources)) return [];
  const seen = new Set<string>();
  const out: Source[] = [];
  for (const source of sources) {
    if (!isRecord(source) || typeof source.text !== 'string' || source.text.trim() === '') continue;
    const key = source.id !== undefined && source.id !== null ? `id:${String(source.id)}` : `text:${source.text}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(source as Source);
  }
  return out;
}

function SourceLine({ source, baseTs }: { source: Source; baseTs: number }) {
  const { t } = useLocalization();
  const ts = typeof source.ts_ms === 'number' ? source.ts_ms : undefined;
  const speaker = lineSpeaker(
    {
      channel: source.channel === 'M' ? 'M' : 'K',
      speaker: typeof source.speaker === 'string' || typeof source.speaker === 'number' ? source.speaker : null,
      speaker_number: typeof source.speaker_number === 'number' ? source.speaker_number : null,
    } as Pick<TranscriptLineRecord, 'channel' | 'speaker' | 'speaker_number'>,
    t,
  );
  return (
    <li className="text-xs text-muted-foreground">
      {ts !== undefined && <span className="tabular-nums">{clockText(ts - baseTs)} · </span>}
      {speaker}: «{String(source.text)}»
    </li>
  );
}

function Turn({ turn, origin, baseTs }: { turn: ChatTurn; origin: number | undefined; baseTs: number }) {
  const { t } = useLocalization();
  const sources = distinctSources(turn.sources);
  const attachments = Array.isArray(turn.attachments) ? (turn.attachments as unknown[]).filter(isRecord) as Attachment[] : [];
  const time = chatTimeText(turn.ts_ms, origin);
  return (
    <li data-turn-id={turn.id} className="flex flex-col gap-2 px-4 py-3">
      {typeof turn.question === 'string' && turn.question.trim() !== '' && (
        <div className="ml-auto flex max-w-[85%] flex-col items-end gap-1">
          <div data-turn-question className="whitespace-pre-wrap rounded-2xl bg-primary/10 px-3 py-2 text-sm">
            {turn.question}
          </div>
          {attachments.length > 0 && (
            <ul className="flex flex-wrap justify-end gap-1">
              {attachments.map((file, index) => (
                <li key={String(file.id ?? index)} className="rounded-full border border-border px-2 py-0.5 text-xs text-muted-foreground">
                  {String(file.file_name ?? '')}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <span data-turn-label className="rounded-full bg-muted px-2 py-0.5 font-medium text-foreground">
          {t(turnLabel(turn.button))}
        </span>
        {time !== '' && <span className="tabular-nums">{time}</span>}
      </div>
      <AnswerMarkdown text={turn.response} />
      {sources.length > 0 && (
        <ul data-turn-sources className="flex flex-col gap-0.5 border-l-2 border-border pl-2">
          {sources.slice(0, SHOWN_SOURCES).map((source, index) => (
            <SourceLine key={index} source={source} baseTs={baseTs} />
          ))}
          {sources.length > SHOWN_SOURCES && (
            <li className="text-xs text-muted-foreground">{t('Ещё: {count}', { count: sources.length - SHOWN_SOURCES })}</li>
          )}
        </ul>
      )}
    </li>
  );
}

export function ChatPanel({ turns, origin, baseTs }: { turns: readonly ChatTurn[]; origin: number | undefined; baseTs: number }) {
  const { t } = useLocalization();
  if (turns.length === 0) return <p className="px-6 py-8 text-center text-sm text-muted-foreground">{t('В этой встрече чата не было.')}</p>;
  return (
    <ul data-chat-turns className="flex flex-col divide-y divide-border">
      {turns.map((turn) => (
        <Turn key={turn.id} turn={turn} origin={origin} baseTs={baseTs} />
      ))}
    </ul>
  );
}
