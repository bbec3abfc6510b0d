// "Отправить материалы встречи": the summary, transcript and chat of a
// meeting sent to up to ten addresses. The idempotency key is renewed only
// when the last attempt certainly failed or partly went out, so a retry of
// an uncertain send cannot deliver the letter twice.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { buttonClass, Dialog, Spinner } from '../account/Dialog';
import { toast } from '../home/toasts';
import { errorMessage, userErrorText } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { sendMeetingEmail } from '../shared/meetings-api';
import {
  addRecipients,
  changeSections,
  composeHtml,
  composeText,
  EMAIL_SECTIONS,
  failureNeedsNewKey,
  htmlToText,
  inCanonicalOrder,
  MAX_MESSAGE_LENGTH,
  MAX_RECIPIENTS,
  MAX_SUBJECT_LENGTH,
  newIdempotencyKey,
  SECTION_LABELS,
  sendOutcome,
  type EmailSection,
  type SectionTexts,
} from './email-compose';
import { MessageEditor, type MessageEditorHandle } from './MessageEditor';

export const DEFAULT_SENDER_ADDRESS = 'noreply@brivaneth.app';

export interface MeetingEmailDialogProps {
  meetingId: string;
  // The signed-in account's address, the first recipient.
  accountEmail?: string | null;
  title: string;
  // The view's copy formats of the summary, the full transcript and the chat.
  texts: SectionTexts;
  senderAddress?: string;
  onClose: () => void;
}

const FIELD = 'h-9 w-full rounded-lg border border-border bg-background px-3 text-sm outline-none focus:border-ring';

export function MeetingEmailDialog({
  meetingId,
  accountEmail,
  title,
  texts,
  senderAddress = DEFAULT_SENDER_ADDRESS,
  onClose,
}: MeetingEmailDialogProps) {
  const { t } = useLocalization();
  const composer = { t, texts };
  const [recipients, setRecipients] = useState<string[]>(() => {
    const own = accountEmail?.trim().toLowerCase() ?? '';
    return own === '' ? [] : [own];
  });
  const [entry, setEntry] = useState('');
  const [sections, setSections] = useState<EmailSection[]>(() => (texts.summary.trim() !== '' ? ['summary'] : []));
  const [subject, setSubject] = useState(() => `${t('Итоги встречи')}: ${title.trim() || t('Без названия')}`);
  const [message, setMessage] = useState(() => ({ text: composeText(sections, composer), html: composeHtml(sections, composer) }));
  const [key, setKey] = useState(newIdempotencyKey);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const editor = useRef<MessageEditorHandle>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The editor is not controlled: it gets the composed HTML once, then
  // every later HTML only when the sections change.
  useLayoutEffect(() => {
    editor.current?.setHtml(message.html);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onEditorChange = (html: string) => setMessage({ html, text: htmlToText(html) });

  const toggleSection = (section: EmailSection) => {
    const next = sections.includes(section) ? sections.filter((s) => s !== section) : [...sections, section];
    const ordered = inCanonicalOrder(next);
    const html = changeSections(editor.current?.html() ?? message.html, sections, ordered, composer);
    editor.current?.setHtml(html);
    setMessage({ html, text: htmlToText(html) });
    setSections(ordered);
  };

  // Commits the entry; false when it was refused.
  const commitEntry = (): string[] | null => {
    if (entry.trim() === '') return recipients;
    const result = addRecipients(recipients, entry);
    if ('error' in result) {
      setError(t(result.error));
      return null;
    }
    setRecipients(result.recipients);
    setEntry('');
    setError(null);
    return result.recipients;
  };

  const send = async () => {
    if (sending) return;
    const to = commitEntry();
    if (to === null) return;
    if (to.length === 0) {
      setError(t('Добавьте хотя бы один email'));
      return;
    }
    const html = (editor.current?.html() ?? '').trim() || composeHtml(sections, composer);
    const text = htmlToText(html).replace(/\u00a0/g, ' ').trim() || composeText(sections, composer);
    if (text === '') {
      setError(t('Добавьте текст письма'));
      return;
    }
    if (text.length > MAX_MESSAGE_LENGTH || html.length > MAX_MESSAGE_LENGTH) {
      setError(t('Сократите текст письма до 200 000 знаков'));
      return;
    }
    setSending(true);
    setError(null);
    try {
      const reply = await sendMeetingEmail(meetingId, {
        recipients: to,
        sections,
        subject: subject.trim(),
        message: text,
        html,
        idempotencyKey: key,
      });
      if (!mounted.current) return;
      const outcome = sendOutcome(reply);
      if (outcome.kind === 'partial-unnamed') {
        setError(t('Часть писем не отправлена, но сервер не указал адреса. Повторите отправку позже.'));
      } else if (outcome.kind === 'partial') {
        setRecipients(outcome.failed);
        setKey(newIdempotencyKey());
        setError(`${t('Не отправлено')}: ${outcome.failed.join(', ')}. ${t('Остальным получателям письмо отправлено.')}`);
      } else {
        toast(t('Письмо отправлено'));
        onClose();
      }
    } catch (failure) {
      if (!mounted.current) return;
      setError(userErrorText(failure, t('Письмо не отправлено. Попробуйте ещё раз.'), t));
      if (failureNeedsNewKey(errorMessage(failure) ?? '')) setKey(newIdempotencyKey());
    } finally {
      if (mounted.current) setSending(false);
    }
  };

  const noRecipient = recipients.length === 0 && entry.trim() === '';
  const sendDisabled = sending || subject.trim() === '' || message.text.trim() === '' || sections.length === 0 || noRecipient;

  return (
    <Dialog
      title={t('Отправить материалы встречи')}
      description={t('Выберите материалы, добавьте получателей и проверьте тему и текст.')}
      onClose={onClose}
      locked={sending}
      size="w-[min(640px,96vw)] max-h-[94vh] overflow-y-auto"
      footer={
        <>
          <button type="button" className={buttonClass.secondary} disabled={sending} onClick={onClose}>
            {t('Отмена')}
          </button>
          <button type="button" className={buttonClass.primary} disabled={sendDisabled} onClick={() => void send()}>
            {sending && <Spinner />}
            {sending ? t('Отправляем…') : t('Отправить')}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-4" data-meeting-email-dialog>
        <fieldset className="flex flex-col gap-1.5">
          <legend className="mb-1.5 font-medium">{t('Что отправить')}</legend>
          <div className="flex flex-wrap gap-3">
            {EMAIL_SECTIONS.map((section) => {
              const empty = texts[section].trim() === '';
              return (
                <label key={section} className={`flex items-center gap-2 ${empty ? 'text-muted-foreground' : ''}`}>
                  <input
                    type="checkbox"
                    checked={sections.includes(section)}
                    disabled={empty || sending}
                    onChange={() => toggleSection(section)}
                  />
                  {t(SECTION_LABELS[section])}
                  {empty && ` ${t('(пусто)')}`}
                </label>
              );
            })}
          </div>
        </fieldset>

        <div className="flex flex-col gap-1.5">
          <span className="font-medium">{t('Отправитель')}</span>
          <input className={`${FIELD} text-muted-foreground`} readOnly value={senderAddress} aria-label={t('Отправитель')} />
        </div>

        <div className="flex flex-col gap-1.5">
          <span className="font-medium">{t('Получатели')}</span>
          <ul className="flex flex-wrap gap-1.5" aria-label={t('Получатели')}>
            {recipients.map((address) => (
              <li key={address} className="flex items-center gap-1 rounded-full bg-muted py-0.5 pr-1 pl-2.5 text-xs">
                {address}
                <button
                  type="button"
                  aria-label={`${t('Удалить')} ${address}`}
                  disabled={sending}
                  className="flex size-5 items-center justify-center rounded-full hover:bg-accent"
                  onClick={() => setRecipients((list) => list.filter((a) => a !== address))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
          {recipients.length < MAX_RECIPIENTS && (
            <div className="flex gap-2">
              <input
                className={FIELD}
                type="text"
                placeholder={t('Добавить email')}
                aria-label={t('Добавить email')}
                value={entry}
                disabled={sending}
                onChange={(event) => setEntry(event.target.value)}
                onBlur={() => {
                  if (entry.trim() !== '') commitEntry();
                }}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' || event.key === ',' || event.key === ';') {
                    event.preventDefault();
                    commitEntry();
                  }
                }}
              />
              <button type="button" className={buttonClass.secondary} aria-label={t('Добавить email')} disabled={sending} onClick={() => commitEntry()}>
                +
              </button>
            </div>
          )}
        </div>

        <label className="flex flex-col gap-1.5">
          <span className="font-medium">{t('Тема письма')}</span>
          <input
            className={FIELD}
            type="text"
            maxLength={MAX_SUBJECT_LENGTH}
            value={subject}
            disabled={sending}
            onChange={(event) => setSubject(event.target.value)}
          />
        </label>

        <MessageEditor ref={editor} onChange={onEditorChange} disabled={sending} />

        {error !== null && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  );
}
