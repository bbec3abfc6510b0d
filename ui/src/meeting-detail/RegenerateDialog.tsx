// "Обновить сводку": two choice groups and the user's own words, sent as one
// instruction with its level of detail.
import { useState } from 'react';
import { buttonClass, Dialog } from '../account/Dialog';
import { useLocalization } from '../shared/LocalizationProvider';
import type { SummaryDetailLevel } from '../shared/meetings-api';
import {
  REGENERATE_CHOICES,
  REGENERATE_GROUPS,
  regenerateDetailLevel,
  regenerateInstruction,
  toggleChoice,
  type RegenerateSelection,
} from './regenerate';

export const REGENERATE_TITLE = 'Обновить сводку';

export function RegenerateDialog({
  busy,
  error,
  initialSelection,
  initialText,
  onRun,
  onClose,
}: {
  busy: boolean;
  error: string | undefined;
  initialSelection: RegenerateSelection;
  initialText: string;
  onRun: (request: { instruction: string; detailLevel: SummaryDetailLevel; selection: RegenerateSelection; text: string }) => void;
  onClose: () => void;
}) {
  const { t } = useLocalization();
  const [selection, setSelection] = useState<RegenerateSelection>(initialSelection);
  const [text, setText] = useState(initialText);
  return (
    <Dialog
      title={t(REGENERATE_TITLE)}
      description={t('Отметьте, что поменять, или напишите своими словами. Соберём сводку заново.')}
      onClose={onClose}
      footer={
        <>
          <button type="button" className={buttonClass.secondary} onClick={onClose}>
            {t('Отмена')}
          </button>
          <button
            type="button"
            data-regenerate-run
            className={buttonClass.primary}
            disabled={busy}
            onClick={() =>
              onRun({ instruction: regenerateInstruction(text, selection), detailLevel: regenerateDetailLevel(selection), selection, text })
            }
          >
            {busy ? t('Готовим...') : t('Обновить')}
          </button>
        </>
      }
    >
      <div className="mt-4 flex flex-col gap-4">
        {REGENERATE_GROUPS.map((group) => (
          <div key={group.id} role="group" aria-label={t(group.label)} className="flex flex-col gap-1.5">
            <span className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t(group.label)}</span>
            <div className="flex flex-wrap gap-2">
              {REGENERATE_CHOICES.filter((choice) => choice.group === group.id).map((choice) => {
                const on = selection[group.id] === choice.id;
                return (
                  <button
                    key={choice.id}
                    type="button"
                    aria-pressed={on}
                    className={`rounded-full border px-3 py-1 text-sm ${on ? 'border-primary bg-primary text-primary-foreground' : 'border-border hover:bg-accent'}`}
                    onClick={() => setSelection((current) => toggleChoice(current, choice.id))}
                  >
                    {t(choice.label)}
                  </button>
                );
              })}
            </div>
          </div>
        ))}
        <label className="flex flex-col gap-1.5">
          <span className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t('Своими словами')}</span>
          <textarea
            rows={3}
            value={text}
            placeholder={t('Например: одним абзацем, без задач…')}
            onChange={(event) => setText(event.target.value)}
            className="rounded-md border border-border bg-background px-3 py-2 text-sm outline-none focus:border-ring"
          />
        </label>
        {error !== undefined && (
          <p role="alert" className="text-sm text-destructive">
            {t(error)}
          </p>
        )}
      </div>
    </Dialog>
  );
}
