// The chat tab: each coach answer with its question, label, time since the
// chat's origin and up to three sources.
import { AnswerSources } from '../meeting-ask/AnswerSources';
import { AnswerMarkdown } from '../shared/answer/AnswerMarkdown';
import { useLocalization } from '../shared/LocalizationProvider';
import type { ChatTurn } from '../shared/meetings-api';
import { turnLabel } from './copy-formats';
import { chatTimeText } from './times';

interface Attachment {
  id?: unknown;
  file_name?: unknown;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

function Turn({ turn, origin, baseTs }: { turn: ChatTurn; origin: number | undefined; baseTs: number }) {
  const { t } = useLocalization();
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
      <AnswerSources sources={turn.sources} baseTs={baseTs} />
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
