// The settings page "Горячие клавиши": the twelve bindings with their
// registration status, recorded from key presses and saved as one table
// against the revision the page last saw.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocalization } from '../../shared/LocalizationProvider';
import { platformFacts } from '../../shared/platform';
import { toastSaved } from '../../settings/toasts';
import { getGlobalShortcuts, setGlobalShortcuts, subscribeShortcutState } from '../bridge';
import { isMacPlatform } from '../keys';
import { DEFAULT_SHORTCUT_SETTINGS, sameShortcutSettings, type GlobalShortcutSettings, type GlobalShortcutsState, type ShortcutAction } from '../table';
import {
  hasRegistrationError,
  migrationWarningLine,
  registrationProblem,
  SAVED,
  saveErrorMessage,
  SETTINGS_CHANGED_CODE,
  SETTINGS_UNREAD,
  statusOf,
  UNSAVED_CHANGE,
} from './messages';
import { shortcutClashes } from './clashes';
import type { RecorderKind } from './recorder-keys';
import { ShortcutRecorder } from './ShortcutRecorder';

export const SHORTCUT_ROWS: ReadonlyArray<{ action: ShortcutAction; label: string; kind: RecorderKind }> = [
  { action: 'toggle_overlay', label: 'Показать или скрыть все окна приложения', kind: 'standard' },
  { action: 'quick_help', label: 'Помощь', kind: 'standard' },
  { action: 'quick_say', label: 'Что сказать?', kind: 'standard' },
  { action: 'quick_questions', label: 'Вопросы', kind: 'standard' },
  { action: 'quick_recap', label: 'Сводка', kind: 'standard' },
  { action: 'open_shortcuts', label: 'Открыть горячие клавиши', kind: 'standard' },
  { action: 'cancel_response', label: 'Выйти из поля вопроса или отменить ответ', kind: 'cancel' },
  { action: 'move_window', label: 'Переместить окно', kind: 'arrows' },
  { action: 'resize_window', label: 'Изменить размер', kind: 'arrows' },
  { action: 'accelerate_window', label: 'Двигать или менять размер быстрее', kind: 'modifier' },
  { action: 'change_monitor', label: 'Перенести на другой монитор', kind: 'pages' },
  { action: 'reset_window', label: 'Вернуть размер 560 × 400 и центр', kind: 'standard' },
];

export const SAVED_TOAST_ID = 'shortcuts-saved';
export const HELD_BY_OTHER = 'Это сочетание уже у действия «{action}»';

interface PageState {
  known: GlobalShortcutsState | null;
  working: GlobalShortcutSettings;
  savedRevision: number;
  saving: boolean;
  pageError: string | null;
}

// The recorder keeps macOS rules off on Windows whatever the browser says;
// elsewhere the browser's platform decides.
function useRecorderMacRules(): boolean {
  const [mac, setMac] = useState(isMacPlatform);
  useEffect(() => {
    let live = true;
    void platformFacts().then((facts) => {
      if (live && facts.os === 'windows') setMac(false);
    });
    return () => {
      live = false;
    };
  }, []);
  return mac;
}

export function ShortcutSettingsSection() {
  const { t } = useLocalization();
  const mac = isMacPlatform();
  const recorderMac = useRecorderMacRules();
  const page = useRef<PageState>({ known: null, working: { ...DEFAULT_SHORTCUT_SETTINGS }, savedRevision: 0, saving: false, pageError: null });
  const [shown, setShown] = useState<PageState>(page.current);
  const live = useRef(true);

  const update = useCallback((change: Partial<PageState>) => {
    page.current = { ...page.current, ...change };
    if (live.current) setShown(page.current);
  }, []);

  const accept = useCallback(
    (state: GlobalShortcutsState, fromSave: boolean) => {
      if (!live.current) return;
      const { known, working, saving } = page.current;
      if (known !== null && state.revision < known.revision) return;
      const clean = known === null || sameShortcutSettings(working, known.settings);
      if (fromSave || (clean && !saving)) update({ working: state.settings, savedRevision: state.revision, known: state });
      else update({ known: state });
    },
    [update],
  );

  useEffect(() => {
    live.current = true;
    const stop = subscribeShortcutState(
      (state) => accept(state, false),
      (error: unknown) => {
        console.warn('getGlobalShortcuts:', error);
        update({ pageError: t(SETTINGS_UNREAD) });
      },
    );
    return () => {
      live.current = false;
      stop();
    };
  }, [accept, update, t]);

  const save = async () => {
    const { saving, known, working, savedRevision } = page.current;
    if (saving || known === null) return;
    update({ saving: true, pageError: null });
    try {
      const reply = await setGlobalShortcuts(working, savedRevision);
      if (page.current.known !== null && reply.revision < page.current.known.revision) throw new Error(SETTINGS_CHANGED_CODE);
      accept(reply, true);
      if (!hasRegistrationError(reply)) toastSaved(t(SAVED), SAVED_TOAST_ID);
    } catch (error) {
      update({ pageError: saveErrorMessage(error, mac, t) });
      try {
        accept(await getGlobalShortcuts(), false);
      } catch (refreshError) {
        console.warn('shortcut recovery refresh failed:', refreshError);
      }
      // The next save must not be refused as stale again.
      if (page.current.known !== null) update({ savedRevision: page.current.known.revision });
    } finally {
      update({ saving: false });
    }
  };

  const { known, working, saving, pageError } = shown;

  // A refusal comes after a press on "Сохранить" at the foot of a long page.
  const errorBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (pageError !== null) errorBox.current?.scrollIntoView?.({ block: 'nearest' });
  }, [pageError]);
  const rowsDisabled = saving || known === null;
  const dirty = known !== null && !sameShortcutSettings(working, known.settings);
  const canSave = !saving && known !== null && (dirty || hasRegistrationError(known) || pageError !== null);
  const notDefault = !sameShortcutSettings(working, DEFAULT_SHORTCUT_SETTINGS);
  const migration = known === null ? null : migrationWarningLine(known, mac, t);
  const clashes = known === null ? {} : shortcutClashes(working, mac);
  const changedRow = (action: ShortcutAction) => known !== null && working[action].accelerator !== known.settings[action].accelerator;
  const labelOf = (action: ShortcutAction) => SHORTCUT_ROWS.find((row) => row.action === action)?.label ?? action;

  return (
    <div data-shortcut-settings className="flex flex-col gap-4">
      {/* The dialog's header carries the page title. */}
      <p className="text-sm text-muted-foreground">
        {t('Нажмите на сочетание, чтобы изменить его. Команды встречи работают, пока её окно открыто, и заменяют такие же сочетания в других приложениях.')}
      </p>
      {pageError !== null && (
        <div ref={errorBox} role="alert" data-page-error className="rounded-lg border border-destructive/40 bg-destructive/10 px-4 py-3 text-sm text-destructive">
          {pageError}
        </div>
      )}
      {migration !== null && (
        <p role="status" data-migration-warning className="text-sm text-muted-foreground">
          {migration}
        </p>
      )}
      <ul className="divide-y divide-border rounded-xl border border-border bg-card text-card-foreground">
        {SHORTCUT_ROWS.map((row) => {
          const accelerator = working[row.action].accelerator;
          const changed = changedRow(row.action);
          // A changed row names the row that holds its keys; an unchanged
          // one only when that row is unchanged too.
          const holder = clashes[row.action];
          const clash = holder !== undefined && (changed || !changedRow(holder)) ? holder : undefined;
          const problem = !changed && known !== null ? registrationProblem(statusOf(known, row.action), mac, t) : null;
          return (
            <li key={row.action} data-shortcut-row={row.action} className="flex items-center justify-between gap-6 px-5 py-3">
              <div className="min-w-0">
                <p className="text-sm font-medium">{t(row.label)}</p>
                {clash !== undefined ? (
                  <p role="alert" data-row-status data-row-clash={clash} className="mt-0.5 text-xs text-destructive">
                    {t(HELD_BY_OTHER, { action: t(labelOf(clash)) })}
                  </p>
                ) : (
                  changed && (
                    <p data-row-status className="mt-0.5 text-xs text-muted-foreground">
                      {t(UNSAVED_CHANGE)}
                    </p>
                  )
                )}
                {problem !== null && clash === undefined && (
                  <p role="alert" data-row-status className="mt-0.5 text-xs text-destructive">
                    {problem}
                  </p>
                )}
              </div>
              <ShortcutRecorder
                label={row.label}
                kind={row.kind}
                accelerator={accelerator}
                disabled={rowsDisabled}
                mac={recorderMac}
                onRecord={(value) => update({ working: { ...page.current.working, [row.action]: { accelerator: value } } })}
              />
            </li>
          );
        })}
      </ul>
      <div className="flex items-center justify-end gap-2">
        {notDefault && (
          <button
            type="button"
            disabled={rowsDisabled}
            onClick={() => update({ working: { ...DEFAULT_SHORTCUT_SETTINGS } })}
            className="rounded-lg px-3 py-1.5 text-sm font-medium hover:bg-accent disabled:opacity-50"
          >
            {t('Вернуть стандартные')}
          </button>
        )}
        <button
          type="button"
          data-save-shortcuts
          disabled={!canSave}
          onClick={() => void save()}
          className="inline-flex items-center gap-2 rounded-lg bg-primary px-4 py-1.5 text-sm font-medium text-primary-foreground disabled:opacity-50"
        >
          {saving && <span aria-hidden="true" className="size-3.5 animate-spin rounded-full border-2 border-primary-foreground/40 border-t-primary-foreground" />}
          {saving ? t('Сохраняем…') : t('Сохранить')}
        </button>
      </div>
    </div>
  );
}
