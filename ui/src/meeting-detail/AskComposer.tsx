// The footer's question composer. It opens the question dialog, which stays
// mounted while closed so that a late answer still reaches the chat tab.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Icon } from '../home/Icon';
import { MeetingAskDialog } from '../meeting-ask/MeetingAskDialog';
import { earlierMessages } from '../meeting-ask/conversation';
import { useLocalization } from '../shared/LocalizationProvider';
import type { ChatTurn } from '../shared/meetings-api';

export interface AskComposerProps {
  meetingId: string;
  // The meeting's chat so far (earlier questions continue the conversation).
  turns: readonly ChatTurn[];
  // The transcript's time origin, for the answers' sources.
  baseTs: number | null;
  // A question's answer as a chat turn of this meeting; the chat tab adds it.
  onTurnAdded: (turn: ChatTurn) => void;
  onOpenChange: (open: boolean) => void;
}

const PLACEHOLDER = 'Спросить о встрече…';
const ATTACH_LABEL = 'Открыть чат и прикрепить файл';

export function AskComposer({ meetingId, turns, baseTs, onTurnAdded, onOpenChange }: AskComposerProps) {
  const { t } = useLocalization();
  const [open, setOpen] = useState(false);
  const [question, setQuestion] = useState<string | undefined>(undefined);
  const [draft, setDraft] = useState('');
  // The dialog hands the focus back to the field when it closes; that focus
  // must not open it again.
  const closing = useRef(false);
  const reported = useRef(onOpenChange);
  reported.current = onOpenChange;

  useEffect(() => {
    if (!open) closing.current = false;
    reported.current(open);
  }, [open]);

  // Another meeting starts with an empty composer.
  useEffect(() => {
    setDraft('');
    setQuestion(undefined);
    setOpen(false);
  }, [meetingId]);

  const hasConversation = earlierMessages(turns).length > 0;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const text = draft.trim();
    if (text === '') return;
    setQuestion(text);
    setDraft('');
    setOpen(true);
  };

  const close = () => {
    closing.current = true;
    // Cleared here, or the next opening would send the same question again.
    setQuestion(undefined);
    setOpen(false);
  };

  return (
    <>
      <form className="flex items-center gap-2" onSubmit={submit} data-ask-composer>
        <button
          type="button"
          aria-label={t(ATTACH_LABEL)}
          title={t(ATTACH_LABEL)}
          className="flex size-9 shrink-0 items-center justify-center rounded-lg border border-border hover:bg-accent"
          onClick={() => setOpen(true)}
        >
          <Icon name="attach_file" size={18} />
        </button>
        <input
          type="text"
          value={draft}
          aria-label={t(PLACEHOLDER)}
          placeholder={t(PLACEHOLDER)}
          onChange={(event) => setDraft(event.target.value)}
          onFocus={() => {
            if (hasConversation && !closing.current) setOpen(true);
          }}
          className="h-9 min-w-0 flex-1 rounded-lg border border-border bg-background px-3 text-sm outline-none focus:border-ring"
        />
        <button
          type="submit"
          aria-label={t('Отправить вопрос')}
          title={t('Отправить вопрос')}
          disabled={draft.trim() === ''}
          className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-primary text-primary-foreground hover:bg-primary/90 disabled:cursor-not-allowed disabled:opacity-50"
        >
          <Icon name="send" size={18} />
        </button>
      </form>
      <MeetingAskDialog
        open={open}
        meetingId={meetingId}
        turns={turns}
        baseTs={baseTs}
        initialQuestion={question}
        onTurnAdded={onTurnAdded}
        onClose={close}
      />
    </>
  );
}
