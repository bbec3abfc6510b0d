// The files a question carried, as chips that open them: images as data
// URLs, other files as the text the backend extracted. A late answer for a
// closed or replaced attachment is dropped.
import { useEffect, useRef, useState } from 'react';
import { Dialog, Spinner } from '../account/Dialog';
import { Icon } from '../home/Icon';
import { userErrorText } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { getAttachmentDataUrl, getAttachmentText, type MeetingAttachment } from '../shared/meetings-api';
import { formatAttachmentSize } from './attachment-rules';

const isImage = (attachment: MeetingAttachment) => (attachment.media_type ?? '').toLowerCase().startsWith('image/');

type Shown = { state: 'loading' } | { state: 'image'; url: string } | { state: 'text'; text: string } | { state: 'failed'; text: string };

function AttachmentViewer({ meetingId, attachment, onClose }: { meetingId: string; attachment: MeetingAttachment; onClose: () => void }) {
  const { t } = useLocalization();
  const [shown, setShown] = useState<Shown>({ state: 'loading' });

  useEffect(() => {
    let current = true;
    setShown({ state: 'loading' });
    const load = isImage(attachment)
      ? getAttachmentDataUrl(meetingId, attachment).then((url): Shown => ({ state: 'image', url }))
      : getAttachmentText(meetingId, attachment.id).then((reply): Shown => ({ state: 'text', text: String(reply?.text ?? '') }));
    load
      .then((next) => {
        if (current) setShown(next);
      })
      .catch((error: unknown) => {
        if (current) setShown({ state: 'failed', text: userErrorText(error, t('Не удалось открыть вложение'), t) });
      });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meetingId, attachment.id]);

  const name = attachment.file_name ?? attachment.id;
  return (
    <Dialog title={name} onClose={onClose} size="w-[min(720px,94vw)]">
      <div className="max-h-[70vh] overflow-auto" data-attachment-viewer>
        {shown.state === 'loading' && (
          <p role="status" className="flex items-center gap-2 text-muted-foreground">
            <Spinner />
            {t('Открываем вложение')}
          </p>
        )}
        {shown.state === 'image' && <img src={shown.url} alt={name} className="mx-auto max-h-[66vh] max-w-full rounded" />}
        {shown.state === 'text' && <pre className="whitespace-pre-wrap break-words font-sans text-sm">{shown.text}</pre>}
        {shown.state === 'failed' && (
          <p role="alert" className="text-destructive">
            {shown.text}
          </p>
        )}
      </div>
    </Dialog>
  );
}

export function AttachmentChips({ meetingId, attachments }: { meetingId: string; attachments: readonly MeetingAttachment[] }) {
  const { locale } = useLocalization();
  const [open, setOpen] = useState<MeetingAttachment | null>(null);
  const opened = useRef(0);
  if (attachments.length === 0) return null;
  return (
    <>
      <ul className="mt-1.5 flex flex-wrap gap-1.5" data-attachment-chips>
        {attachments.map((attachment) => (
          <li key={attachment.id}>
            <button
              type="button"
              className="flex max-w-60 items-center gap-1.5 rounded-lg border border-border bg-background px-2 py-1 text-xs hover:bg-accent"
              onClick={() => {
                opened.current += 1;
                setOpen(attachment);
              }}
            >
              <Icon name={isImage(attachment) ? 'image' : 'description'} size={16} />
              <span className="truncate">{attachment.file_name ?? attachment.id}</span>
              {typeof attachment.size_bytes === 'number' && (
                <span className="shrink-0 text-muted-foreground">{formatAttachmentSize(attachment.size_bytes, locale)}</span>
              )}
            </button>
          </li>
        ))}
      </ul>
      {open !== null && <AttachmentViewer key={`${opened.current}`} meetingId={meetingId} attachment={open} onClose={() => setOpen(null)} />}
    </>
  );
}
