// The knowledge-base card of a user profile: its documents, what the
// assistant sees of each, deletion with undo, and the upload of picked
// files. Work started for one profile finishes even when another is shown;
// only its effects on the card are dropped.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { Dialog } from '../account/Dialog';
import { Icon } from '../home/Icon';
import { toast } from '../home/toasts';
import { showUndoToast } from '../profiles/undo-toast';
import { kbDelete, kbDocText, kbList } from '../shared/commands';
import { userErrorText } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { KB_ACCEPT } from './extract';
import { MAX_KB_FILE_BYTES } from './extract-errors';
import { ACTION_FAILED_TEXT, formatKbSize, oversizeText, progressText, uploadFilesSequentially, uploadSummaryText } from './kb-upload';

export interface KbDocRecord {
  doc_id: string;
  doc_name: string;
  chunks: number;
  bytes: number;
}

export function Skeleton({ label, rows = 3 }: { label: string; rows?: number }) {
  return (
    <div role="status" aria-label={label} aria-busy="true" className="space-y-2">
      {Array.from({ length: rows }, (_, index) => (
        <div key={index} className="h-8 animate-pulse rounded-lg bg-muted" />
      ))}
    </div>
  );
}

function KbDocPreview({ name, text, onClose }: { name: string; text: string | null; onClose: () => void }) {
  const { t } = useLocalization();
  return (
    <Dialog title={name === '' ? t('Документ') : name} onClose={onClose} size="flex max-h-[80vh] w-[min(640px,92vw)] flex-col">
      <div className="max-h-[calc(80vh-11rem)] overflow-auto">
        {text === null ? (
          <Skeleton label={t('Загрузка')} rows={6} />
        ) : text.trim() === '' ? (
          <p className="text-sm text-muted-foreground">{t('Здесь пусто: из файла не удалось извлечь текст.')}</p>
        ) : (
          <pre className="font-sans text-sm break-words whitespace-pre-wrap">{text}</pre>
        )}
      </div>
      <p className="mt-3 text-xs text-muted-foreground">{t('Это текст, на который опирается ассистент. Форматирование и картинки не сохраняются.')}</p>
    </Dialog>
  );
}

export function KnowledgeBaseCard({ profileId }: { profileId: string }) {
  const { t, locale } = useLocalization();
  const [docs, setDocs] = useState<KbDocRecord[] | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState('');
  const [preview, setPreview] = useState<{ docId: string; name: string; text: string | null } | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  const inputId = useId();

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const listed = (await kbList(profileId)) as unknown as KbDocRecord[];
    if (alive.current) setDocs(listed);
  }, [profileId]);

  useEffect(() => {
    load().catch((failure: unknown) => {
      if (!alive.current) return;
      setDocs([]);
      setError(userErrorText(failure, ACTION_FAILED_TEXT, t));
    });
    // The list loads once per shown profile; the language does not reload it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [load]);

  const resetPicker = () => {
    if (picker.current !== null) picker.current.value = '';
  };

  const upload = async (files: File[]) => {
    if (files.length === 0) return;
    const oversize = files.find((file) => file.size > MAX_KB_FILE_BYTES);
    if (oversize !== undefined) {
      const message = oversizeText(oversize.name, t, locale);
      setError(message);
      toast.error(message);
      resetPicker();
      return;
    }
    setBusy(true);
    setError('');
    const outcome = await uploadFilesSequentially(files, profileId, t, (position, file) => {
      if (alive.current) setProgress(progressText(position, files.length, file.name, t, locale));
    });
    if (alive.current) setError(uploadSummaryText(files.length, outcome.failures, t, locale));
    if (outcome.uploaded > 0) toast.success(t('Файлы загружены в базу знаний'), { id: 'kb-uploaded' });
    await load().catch((failure: unknown) => console.error('[profiles] kb refresh after upload failed:', failure));
    if (!alive.current) return;
    setBusy(false);
    setProgress('');
    resetPicker();
  };

  const remove = (doc: KbDocRecord) => {
    if (docs === null) return;
    const index = docs.findIndex((d) => d.doc_id === doc.doc_id);
    setError('');
    setDocs(docs.filter((d) => d.doc_id !== doc.doc_id));
    const putBack = (at: number | null) =>
      setDocs((current) => {
        if (current === null || current.some((d) => d.doc_id === doc.doc_id)) return current;
        const next = [...current];
        next.splice(at ?? next.length, 0, doc);
        return next;
      });
    showUndoToast({
      key: `kbdel-${doc.doc_id}`,
      label: `${t('Файл')} «${doc.doc_name}» ${t('удалён')}`,
      undoLabel: t('Вернуть'),
      secondsUnit: t('с'),
      onUndo: () => {
        if (alive.current) putBack(index);
      },
      onCommit: () => {
        kbDelete(doc.doc_id, profileId).catch((failure: unknown) => {
          if (!alive.current) return;
          setError(userErrorText(failure, ACTION_FAILED_TEXT, t));
          putBack(null);
        });
      },
    });
  };

  const openPreview = (doc: KbDocRecord) => {
    setPreview({ docId: doc.doc_id, name: doc.doc_name, text: null });
    kbDocText(doc.doc_id, profileId).then(
      (reply) => {
        if (!alive.current) return;
        setPreview((shown) =>
          shown?.docId === doc.doc_id ? { docId: doc.doc_id, name: reply.doc_name !== '' ? reply.doc_name : doc.doc_name, text: reply.text } : shown,
        );
      },
      (failure: unknown) => {
        if (!alive.current) return;
        setPreview((shown) => (shown?.docId === doc.doc_id ? { ...shown, text: '' } : shown));
        setError(userErrorText(failure, ACTION_FAILED_TEXT, t));
      },
    );
  };

  return (
    <section className="rounded-2xl border border-border p-4" aria-labelledby={`${inputId}-title`}>
      <h3 id={`${inputId}-title`} className="text-sm font-semibold">
        {t('База знаний')}
      </h3>
      <p className="mt-1 text-xs text-muted-foreground">
        {t('Прайсы, скрипты, регламенты, резюме. Ассистент найдёт в них нужное и ответит по фактам, а не выдумает. PDF, DOCX, TXT, MD: до 200 МБ на файл.')}
      </p>
      <div className="mt-3">
        {docs === null ? (
          <Skeleton label={t('Загрузка')} />
        ) : docs.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t('Пока пусто: загрузите файлы, и ассистент будет опираться на них.')}</p>
        ) : (
          <ul className="space-y-1">
            {docs.map((doc) => (
              <li key={doc.doc_id} className="flex items-center gap-2 rounded-lg px-2 py-1 hover:bg-accent/50">
                <Icon name="description" size={18} />
                <button
                  type="button"
                  className="min-w-0 flex-1 truncate text-left text-sm hover:underline"
                  title={t('Посмотреть, что видит ассистент')}
                  onClick={() => openPreview(doc)}
                >
                  {doc.doc_name}
                </button>
                <span className="text-xs text-muted-foreground tabular-nums">{formatKbSize(doc.bytes, locale)}</span>
                <button
                  type="button"
                  aria-label={t('Удалить файл')}
                  title={t('Удалить файл')}
                  className="flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent"
                  onClick={() => remove(doc)}
                >
                  <Icon name="delete" size={18} />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {error !== '' && (
        <p role="alert" className="mt-2 text-sm text-destructive">
          {error}
        </p>
      )}
      <input
        ref={picker}
        id={inputId}
        type="file"
        multiple
        accept={KB_ACCEPT}
        className="hidden"
        onChange={(event) => void upload([...(event.currentTarget.files ?? [])])}
      />
      <button
        type="button"
        disabled={busy}
        className="mt-3 inline-flex items-center gap-2 rounded-lg border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-60"
        onClick={() => picker.current?.click()}
      >
        {busy ? <span className="size-4 animate-spin rounded-full border-2 border-muted border-t-primary" /> : <Icon name="upload" size={18} />}
        {busy && progress !== '' ? progress : t('Загрузить файлы')}
      </button>
      <p className="sr-only" aria-live="polite">
        {progress}
      </p>
      {preview !== null && <KbDocPreview name={preview.name} text={preview.text} onClose={() => setPreview(null)} />}
    </section>
  );
}
