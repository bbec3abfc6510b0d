// "Спросить о встрече": questions about a finished meeting, with files,
// over the resumable ask protocol. Closing the dialog or a new meeting
// raises the epoch: a late answer then only reaches the chat tab.
import { useEffect, useRef, useState } from 'react';
import { buttonClass, Dialog, Spinner } from '../account/Dialog';
import { Icon } from '../home/Icon';
import { toast } from '../home/toasts';
import { AnswerMarkdown } from '../shared/answer/AnswerMarkdown';
import { errorMessage, userErrorText } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { askMeeting, askMeetingWithFiles, type ChatTurn, type MeetingAttachmentUpload } from '../shared/meetings-api';
import { AnswerSources } from './AnswerSources';
import { AttachmentChips } from './AttachmentChips';
import { ATTACHMENT_EXTENSIONS, formatAttachmentSize, pickAttachments, refusedAttachmentName } from './attachment-rules';
import { answerTurn, conversationText, earlierMessages, timeOfDay, turnMessages, type AskMessage } from './conversation';

export interface MeetingAskDialogProps {
  open: boolean;
  meetingId: string;
  // The meeting's chat turns; free questions among them open the conversation.
  turns: readonly ChatTurn[];
  // The transcript's time origin, for the answers' sources.
  baseTs: number | null;
  // Sent as soon as the dialog opens.
  initialQuestion?: string;
  onTurnAdded: (turn: ChatTurn) => void;
  onClose: () => void;
}

interface ChosenFile {
  id: number;
  file: File;
  preview: string | null;
  error: boolean;
}

interface Pending {
  userId: number;
  placeholderId: number;
  question: string;
}

const COPIED_MS = 1_500;

class UnreadableFile extends Error {
  constructor(readonly fileName: string) {
    super(`${fileName}: unreadable`);
  }
}

async function upload(file: File): Promise<MeetingAttachmentUpload> {
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new UnreadableFile(file.name);
  }
  let binary = '';
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return { name: file.name, dataBase64: btoa(binary), mediaType: file.type || 'application/octet-stream' };
}

const release = (files: readonly ChosenFile[]) => {
  for (const chosen of files) if (chosen.preview !== null) URL.revokeObjectURL(chosen.preview);
};

export function MeetingAskDialog({ open, meetingId, turns, baseTs, initialQuestion, onTurnAdded, onClose }: MeetingAskDialogProps) {
  const { t, locale } = useLocalization();
  const [messages, setMessages] = useState<AskMessage[]>([]);
  const [input, setInput] = useState('');
  const [files, setFiles] = useState<ChosenFile[]>([]);
  const [asking, setAsking] = useState(false);
  const [sendingFiles, setSendingFiles] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const epoch = useRef(0);
  const pending = useRef<Pending | null>(null);
  const nextId = useRef(1);
  const askingRef = useRef(false);
  const filesRef = useRef(files);
  filesRef.current = files;
  const turnAdded = useRef(onTurnAdded);
  turnAdded.current = onTurnAdded;
  const list = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const sentInitial = useRef<string | null>(null);

  // Previews are released when the dialog goes away.
  useEffect(() => () => release(filesRef.current), []);

  // A new meeting starts an empty conversation.
  const shownMeeting = useRef(meetingId);
  useEffect(() => {
    if (shownMeeting.current === meetingId) return;
    shownMeeting.current = meetingId;
    epoch.current += 1;
    pending.current = null;
    askingRef.current = false;
    release(filesRef.current);
    setMessages([]);
    setFiles([]);
    setInput('');
    setError(null);
    setAsking(false);
  }, [meetingId]);

  // The meeting's turns as they were when the dialog opened: a late answer
  // of a cancelled question belongs to the chat tab, not to this opening.
  const [openedTurns, setOpenedTurns] = useState(turns);
  const latestTurns = useRef(turns);
  latestTurns.current = turns;
  useEffect(() => {
    if (open) setOpenedTurns(latestTurns.current);
  }, [open, meetingId]);
  const earlier = earlierMessages(openedTurns);
  const earlierIds = new Set(earlier.map((message) => message.id));
  const shown = [...earlier, ...messages.filter((message) => !earlierIds.has(message.id))];

  useEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [shown.length, messages, open]);

  const removePending = () => {
    const pair = pending.current;
    pending.current = null;
    if (pair === null) return null;
    setMessages((all) => all.filter((message) => message.id !== pair.userId && message.id !== pair.placeholderId));
    return pair;
  };

  const cancel = () => {
    if (!askingRef.current) return;
    epoch.current += 1;
    askingRef.current = false;
    setAsking(false);
    setSendingFiles(0);
    const pair = removePending();
    if (pair !== null) setInput((current) => (current === '' ? pair.question : current));
  };

  const ask = async (raw: string) => {
    const question = raw.trim();
    if (question === '' || askingRef.current) return;
    const chosen = filesRef.current;
    askingRef.current = true;
    setAsking(true);
    setError(null);
    setFiles((all) => (all.some((file) => file.error) ? all.map((file) => ({ ...file, error: false })) : all));
    const userId = nextId.current++;
    const placeholderId = nextId.current++;
    pending.current = { userId, placeholderId, question };
    setMessages((all) => [
      ...all,
      { role: 'user', id: userId, text: question, attachments: [], queuedFiles: chosen.map((file) => file.file.name) },
      { role: 'assistant', id: placeholderId, text: '', time: timeOfDay(Date.now()), sources: [], loading: true },
    ]);
    setInput((current) => (current.trim() === question ? '' : current));
    const mine = epoch.current;
    setSendingFiles(chosen.length);
    try {
      const answer =
        chosen.length > 0
          ? await askMeetingWithFiles(meetingId, question, await Promise.all(chosen.map((file) => upload(file.file))))
          : await askMeeting(meetingId, question);
      const turn = answerTurn(meetingId, question, answer);
      if (epoch.current === mine) {
        const pair = pending.current as Pending | null;
        pending.current = null;
        setMessages((all) => {
          const rest = all.filter((message) => message.id !== pair?.userId && message.id !== pair?.placeholderId);
          return rest.some((message) => message.id === -2 * turn.id) ? rest : [...rest, ...turnMessages(turn)];
        });
        release(chosen);
        const sent = new Set(chosen.map((file) => file.id));
        setFiles((all) => all.filter((file) => !sent.has(file.id)));
        askingRef.current = false;
        setAsking(false);
        setSendingFiles(0);
      }
      turnAdded.current(turn);
    } catch (failure) {
      if (epoch.current !== mine) return;
      removePending();
      setInput((current) => (current === '' ? question : current));
      setError(
        failure instanceof UnreadableFile
          ? `${failure.fileName}: ${t('не удалось прочитать файл')}`
          : userErrorText(failure, t('Не удалось получить ответ'), t),
      );
      const refused = failure instanceof UnreadableFile ? failure.fileName : refusedAttachmentName(errorMessage(failure) ?? '');
      if (refused !== undefined) {
        const target = chosen.find((file) => file.file.name === refused);
        if (target !== undefined) setFiles((all) => all.map((file) => (file.id === target.id ? { ...file, error: true } : file)));
      }
      askingRef.current = false;
      setAsking(false);
      setSendingFiles(0);
    }
  };
  const askRef = useRef(ask);
  askRef.current = ask;

  useEffect(() => {
    if (!open) {
      sentInitial.current = null;
      return;
    }
    const question = initialQuestion?.trim() ?? '';
    if (question === '' || sentInitial.current === question) return;
    sentInitial.current = question;
    void askRef.current(question);
  }, [open, initialQuestion]);

  const close = () => {
    cancel();
    onClose();
  };

  const pick = (picked: File[]) => {
    const { added, notices } = pickAttachments(
      filesRef.current.map((chosen) => chosen.file),
      picked,
    );
    for (const notice of notices) toast(notice.fileName === undefined ? t(notice.text) : `${notice.fileName}: ${t(notice.text)}`);
    if (added.length === 0) return;
    setFiles((all) => [
      ...all,
      ...added.map((file) => ({
        id: nextId.current++,
        file,
        preview: file.type.startsWith('image/') ? URL.createObjectURL(file) : null,
        error: false,
      })),
    ]);
  };

  const removeFile = (id: number) => {
    const target = filesRef.current.find((file) => file.id === id);
    if (target) release([target]);
    setFiles((all) => all.filter((file) => file.id !== id));
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(conversationText(shown, t));
      toast(t('Переписка скопирована'));
      setCopied(true);
      setTimeout(() => setCopied(false), COPIED_MS);
    } catch (failure) {
      console.warn('[ask] clipboard write failed:', failure);
      toast(t('Не удалось скопировать'));
    }
  };

  if (!open) return null;
  const finished = shown.some((message) => message.role === 'assistant' && !message.loading);

  return (
    <Dialog title={t('Спросить о встрече')} onClose={close} size="w-[min(720px,96vw)]">
      <div className="flex h-[min(70vh,640px)] flex-col gap-3" data-meeting-ask-dialog>
        <div ref={list} className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto pr-1" aria-live="polite">
          {shown.map((message) =>
            message.role === 'user' ? (
              <div key={message.id} className="self-end max-w-[85%]" data-ask-message="question">
                <p className="whitespace-pre-wrap rounded-2xl bg-primary px-3 py-2 text-primary-foreground">{message.text}</p>
                <AttachmentChips meetingId={meetingId} attachments={message.attachments} />
                {message.queuedFiles !== undefined && message.queuedFiles.length > 0 && (
                  <p className="mt-1 text-right text-xs text-muted-foreground">{message.queuedFiles.join(', ')}</p>
                )}
              </div>
            ) : (
              <div key={message.id} className="max-w-[92%]" data-ask-message="answer">
                {message.loading ? (
                  <p role="status" className="flex items-center gap-2 text-muted-foreground">
                    <Spinner />
                    {sendingFiles > 0
                      ? t(sendingFiles === 1 ? 'Обрабатываем вложение…' : 'Обрабатываем вложения…')
                      : t('Ждём ответ')}
                  </p>
                ) : (
                  <>
                    <div className="rounded-2xl bg-muted px-3 py-2">
                      <AnswerMarkdown text={message.text} />
                    </div>
                    <AnswerSources sources={message.sources} baseTs={baseTs} />
                    <span className="mt-0.5 block text-xs text-muted-foreground">{message.time}</span>
                  </>
                )}
              </div>
            ),
          )}
        </div>

        {files.length > 0 && (
          <ul aria-label={t('Выбранные вложения')} className="flex flex-wrap gap-1.5">
            {files.map((chosen) => (
              <li
                key={chosen.id}
                data-file-error={chosen.error || undefined}
                className={`flex items-center gap-1.5 rounded-lg border px-2 py-1 text-xs ${chosen.error ? 'border-destructive' : 'border-border'}`}
              >
                {chosen.preview !== null ? (
                  <img src={chosen.preview} alt="" className="size-6 rounded object-cover" />
                ) : (
                  <Icon name="description" size={16} />
                )}
                <span className="max-w-40 truncate">{chosen.file.name}</span>
                <span className={chosen.error ? 'text-destructive' : 'text-muted-foreground'}>
                  {chosen.error ? t('Нужно исправить файл') : formatAttachmentSize(chosen.file.size, locale)}
                </span>
                <button
                  type="button"
                  aria-label={`${t('Убрать')} ${chosen.file.name}`}
                  disabled={asking}
                  className="flex size-5 items-center justify-center rounded hover:bg-accent"
                  onClick={() => removeFile(chosen.id)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}

        {error !== null && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}

        <div className="flex items-end gap-2">
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            accept={ATTACHMENT_EXTENSIONS.map((extension) => `.${extension}`).join(',')}
            onChange={(event) => {
              pick([...(event.target.files ?? [])]);
              event.target.value = '';
            }}
          />
          <button
            type="button"
            className={buttonClass.secondary}
            aria-label={t('Прикрепить файлы')}
            title={t('Прикрепить файлы')}
            disabled={asking || files.length >= 5}
            onClick={() => picker.current?.click()}
          >
            <Icon name="attach_file" size={18} />
          </button>
          <textarea
            rows={2}
            className="min-h-9 flex-1 resize-none rounded-lg border border-border bg-background px-3 py-2 text-sm outline-none focus:border-ring"
            aria-label={t('Ваш вопрос')}
            placeholder={t('Ваш вопрос')}
            value={input}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={(event) => {
              if (event.key !== 'Enter' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
              if (event.nativeEvent.isComposing) return;
              event.preventDefault();
              void ask(input);
            }}
          />
          {asking ? (
            <button type="button" className={buttonClass.secondary} onClick={cancel}>
              {t('Отменить вопрос')}
            </button>
          ) : (
            <button type="button" className={buttonClass.primary} disabled={input.trim() === ''} onClick={() => void ask(input)}>
              {t('Отправить вопрос')}
            </button>
          )}
        </div>
        {finished && (
          <div className="flex justify-end">
            <button type="button" className={buttonClass.secondary} onClick={() => void copy()}>
              <Icon name="content_copy" size={16} />
              {copied ? t('Скопировано') : t('Копировать')}
            </button>
          </div>
        )}
      </div>
    </Dialog>
  );
}
