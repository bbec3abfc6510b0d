// The End and Clear confirmations over the overlay.
import { useId } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import type { MeetingRuntime, RuntimeView } from './runtime';

const TEXTS = {
  end: {
    title: 'Завершить встречу?',
    body: 'Транскрипт и сводка сохранятся. Встречу можно продолжить из её карточки.',
    confirm: 'Завершить',
  },
  clear: {
    title: 'Очистить встречу?',
    body: 'Транскрипт, подсказки, сводка, название и описание будут удалены без возможности восстановления.',
    confirm: 'Очистить',
  },
} as const;

export function MeetingConfirmDialog({ runtime, view }: { runtime: MeetingRuntime; view: RuntimeView }) {
  const { t } = useLocalization();
  const titleId = useId();
  const kind = view.confirmDialog;
  if (kind === null) return null;
  const texts = TEXTS[kind];
  const busy = kind === 'clear' && view.clearing;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-3"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) runtime.closeConfirm();
      }}
    >
      <div role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-busy={busy || undefined} className="flex w-full max-w-sm flex-col gap-3 rounded-xl bg-background p-4 shadow-xl">
        <h2 id={titleId} className="text-base font-semibold">
          {t(texts.title)}
        </h2>
        <p className="text-sm text-muted-foreground">{t(texts.body)}</p>
        {kind === 'clear' && view.clearError !== null && (
          <p role="alert" className="text-sm text-destructive">
            {t(view.clearError)}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" disabled={busy} className="rounded-md border border-border px-3 py-1.5 text-sm" onClick={() => runtime.closeConfirm()}>
            {t('Отмена')}
          </button>
          <button
            type="button"
            disabled={busy}
            className="rounded-md bg-destructive px-3 py-1.5 text-sm text-white disabled:opacity-60"
            onClick={() => void runtime.confirm()}
          >
            {busy ? t('Очищаем…') : t(texts.confirm)}
          </button>
        </div>
      </div>
    </div>
  );
}
