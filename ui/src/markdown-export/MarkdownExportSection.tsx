// The settings card "Сохранение встреч": export on or off and the folder,
// opened or picked anew; each change starts a backfill of the past meetings.
import { useEffect, useId, useState } from 'react';
import { toast } from 'sonner';
import { SettingsCard, SettingsRow, Spinner, Switch } from '../settings/controls';
import { defaultMarkdownDir, openMarkdownDir, pickMarkdownDir } from '../shared/commands';
import { useLocalization } from '../shared/LocalizationProvider';
import { isShellPresent } from '../shared/platform';
import { getQuickSettings, patchQuickSettings, quickSettingsDefaults, type QuickSettings, type QuickSettingsPatch } from '../shared/quick-settings';
import { exportMeetingsToMarkdown } from './export-run';
import { DEFAULT_DISPLAY_DIR, displayExportDir, shortenPathForDisplay } from './markdown';

export const ACTION_FAILED = 'Не удалось выполнить действие. Повторите попытку.';
export const FOLDER_SHOWN_CHARS = 38;

// The browser's own picker (outside the program) gives only a folder name.
async function pickInBrowser(): Promise<string | null> {
  const picker = (window as unknown as { showDirectoryPicker?: () => Promise<{ name: string }> }).showDirectoryPicker;
  if (picker === undefined) return null;
  try {
    return (await picker()).name;
  } catch {
    return null;
  }
}

export function MarkdownExportSection() {
  const { t, locale } = useLocalization();
  const shell = isShellPresent();
  const [settings, setSettings] = useState<Pick<QuickSettings, 'markdown_export_enabled' | 'markdown_export_dir'>>({
    markdown_export_enabled: quickSettingsDefaults.markdown_export_enabled,
    markdown_export_dir: quickSettingsDefaults.markdown_export_dir,
  });
  const [defaultDir, setDefaultDir] = useState('');
  const [picking, setPicking] = useState(false);
  const switchLabel = useId();

  useEffect(() => {
    let live = true;
    void getQuickSettings()
      .then((stored) => {
        if (live && stored !== null) setSettings(stored);
      })
      .catch(() => {});
    if (shell) {
      void defaultMarkdownDir()
        .then((dir) => {
          if (live && typeof dir === 'string') setDefaultDir(dir);
        })
        .catch((error: unknown) => console.warn('defaultMarkdownDir:', error));
    }
    return () => {
      live = false;
    };
  }, [shell]);

  const shown = displayExportDir(settings.markdown_export_dir.trim() || defaultDir || DEFAULT_DISPLAY_DIR);

  const backfill = (dir: string | undefined) => {
    exportMeetingsToMarkdown({ dir, locale })
      .then((result) => {
        if (result.exportedCount > 0) toast(t('Сохранено встреч в Markdown: {count}', { count: result.exportedCount }), { id: 'md-backfill' });
        if (result.writeFailed) toast(t('Не удалось сохранить часть файлов в выбранную папку'), { id: 'md-backfill-err' });
      })
      .catch((error: unknown) => console.warn('[settings] markdown backfill failed:', error));
  };

  const save = async (patch: QuickSettingsPatch, message: string): Promise<QuickSettings | null> => {
    try {
      const saved = await patchQuickSettings(patch);
      setSettings(saved);
      toast.success(t(message), { id: 'qs-saved' });
      return saved;
    } catch (error) {
      console.error('patchQuickSettings:', error);
      toast.error(t('Настройка не сохранилась'));
      return null;
    }
  };

  const toggle = async (enabled: boolean) => {
    const saved = await save({ markdown_export_enabled: enabled }, enabled ? 'Сохранение в Markdown включено' : 'Сохранение в Markdown отключено');
    if (saved?.markdown_export_enabled) backfill(saved.markdown_export_dir.trim() || defaultDir || undefined);
  };

  const openFolder = async () => {
    try {
      await openMarkdownDir(shown);
      toast(t('Папка открыта'), { id: 'md-open' });
    } catch (error) {
      console.warn('openMarkdownDir:', error);
      toast.error(t(ACTION_FAILED));
    }
  };

  const pickFolder = async () => {
    setPicking(true);
    try {
      const chosen = shell ? await pickMarkdownDir() : await pickInBrowser();
      if (typeof chosen !== 'string' || chosen === '') return;
      const saved = await save({ markdown_export_dir: chosen }, 'Папка сохранения обновлена');
      if (saved?.markdown_export_enabled) backfill(saved.markdown_export_dir.trim() || undefined);
    } catch (error) {
      console.warn('pickMarkdownDir:', error);
      toast.error(t(ACTION_FAILED));
    } finally {
      setPicking(false);
    }
  };

  return (
    <SettingsCard title={t('Сохранение встреч')} description={t('Автоматически сохраняет готовые сводку и транскрипт в выбранную папку.')}>
      <SettingsRow
        labelId={switchLabel}
        title={t('Сохранять встречи в формате Markdown')}
        description={t('После каждой встречи создаёт файл .md со сводкой и транскриптом - подходит для Obsidian, Notion, AI-агентов и локального архива.')}
      >
        <Switch checked={settings.markdown_export_enabled} labelledBy={switchLabel} onChange={(next) => void toggle(next)} />
      </SettingsRow>
      <SettingsRow
        title={t('Папка сохранения')}
        description={
          <button type="button" data-markdown-dir title={shown} onClick={() => void openFolder()} className="max-w-full truncate text-left underline-offset-4 hover:underline">
            {shortenPathForDisplay(shown, FOLDER_SHOWN_CHARS)}
          </button>
        }
      >
        <button
          type="button"
          data-pick-markdown-dir
          disabled={picking}
          onClick={() => void pickFolder()}
          className="inline-flex items-center gap-2 rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-50"
        >
          {picking && <Spinner />}
          {t('Изменить')}
        </button>
      </SettingsRow>
    </SettingsCard>
  );
}
