// The general section of the settings dialog: "Приложение", the languages
// card, the Markdown export and sound cards of their features, and
// "Расширенные". Every switch and list saves optimistically: the new value
// shows at once and comes back when the save is refused.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { getAppVersion } from '../shared/commands';
import { useLocalization } from '../shared/LocalizationProvider';
import { uiLocales } from '../shared/locales';
import {
  getQuickSettings,
  onQuickSettingsChanged,
  quickSettingsDefaults,
  withDefaults,
  type QuickSettings,
  type QuickSettingsPatch,
} from '../shared/quick-settings';
import { startListening } from '../shared/start-listening';
import { currentThemePreference, setThemePreference, type ThemePreference } from '../shared/theme';
import { isAutostartEnabled, setAutostartEnabled } from './autostart';
import { LanguageChecklist } from './LanguageChecklist';
import { Select, SettingsCard, SettingsRow, Spinner, Switch } from './controls';
import { NOT_SAVED, SAVED, useQuickSettingsRecord } from './quick-settings-record';
import { meetingDetectorRuns } from './seams';
import { useSettingsSlot } from './slots';
import { setTheme, useThemePreference } from './theme-preference';
import { toastFailed, toastSaved, useSavedToastInNewLanguage } from './toasts';

const themeOptions: ReadonlyArray<{ value: ThemePreference; label: string }> = [
  { value: 'system', label: 'Как в системе' },
  { value: 'light', label: 'Светлая' },
  { value: 'dark', label: 'Тёмная' },
];

export function GeneralSettingsSection() {
  const { t, locale, selectLocale } = useLocalization();
  const { record, setRecord, save: saveKeys } = useQuickSettingsRecord();
  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [uiLocaleBusy, setUiLocaleBusy] = useState(false);
  const [outputSaving, setOutputSaving] = useState(false);
  const [autostart, setAutostart] = useState(false);
  const [busy, setBusy] = useState(false);
  const [detectorRuns, setDetectorRuns] = useState(false);
  const tRef = useRef(t);
  tRef.current = t;
  const toastSavedInNewLanguage = useSavedToastInNewLanguage(locale, t);

  const loadQuickSettings = useCallback(async () => {
    try {
      const settings = await getQuickSettings();
      setRecord(settings ?? withDefaults(quickSettingsDefaults));
      setLoaded(true);
      setLoadFailed(false);
    } catch (error) {
      console.error('loadQuickSettings:', error);
      setLoadFailed(true);
      toastFailed(tRef.current('Настройки не прочитались'));
    }
  }, []);

  useEffect(() => {
    let open = true;
    void getAppVersion().then((text) => {
      if (open) setVersion(text);
    });
    void loadQuickSettings();
    isAutostartEnabled().then(
      (enabled) => {
        if (open) setAutostart(enabled);
      },
      (error: unknown) => {
        console.error('getAutostart:', error);
        if (open) toastFailed(tRef.current('Не удалось прочитать автозапуск'));
      },
    );
    void meetingDetectorRuns().then((runs) => {
      if (open) setDetectorRuns(runs);
    });
    const stopListening = startListening(
      onQuickSettingsChanged,
      () => void loadQuickSettings(),
      (error) => console.error('onQuickSettingsChanged listen failed:', error),
    );
    return () => {
      open = false;
      stopListening();
    };
  }, [loadQuickSettings]);

  const chooseUiLocale = async (tag: string) => {
    setUiLocaleBusy(true);
    try {
      const chosen = await selectLocale(tag);
      toastSavedInNewLanguage(chosen, SAVED);
    } catch (error) {
      console.error('selectLocale:', error);
      toastFailed(tRef.current(NOT_SAVED));
    } finally {
      setUiLocaleBusy(false);
    }
  };

  const chooseOutputLocale = async (tag: string) => {
    setOutputSaving(true);
    await saveKeys({ output_locale: tag });
    setOutputSaving(false);
  };

  const changeAutostart = async (enabled: boolean) => {
    const previous = autostart;
    setBusy(true);
    setAutostart(enabled);
    try {
      await setAutostartEnabled(enabled);
      toastSaved(tRef.current(SAVED));
    } catch (error) {
      console.error('setAutostart:', error);
      setAutostart(previous);
      toastFailed(tRef.current('Не удалось выполнить действие. Повторите попытку.'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-5">
      <AppCard version={version} />
      <LanguagesCard
        record={record}
        loaded={loaded}
        loadFailed={loadFailed}
        uiLocale={locale}
        uiLocaleBusy={uiLocaleBusy}
        outputSaving={outputSaving}
        onUiLocale={chooseUiLocale}
        onOutputLocale={chooseOutputLocale}
        onSttLanguages={(next) => void saveKeys({ stt_language_hints: next })}
        onRetry={() => void loadQuickSettings()}
      />
      <SlotCard name="markdown-export" />
      <SlotCard name="audio" />
      <AdvancedCard
        record={record}
        autostart={autostart}
        busy={busy}
        setBusy={setBusy}
        detectorRuns={detectorRuns}
        onSave={(keys) => void saveKeys(keys)}
        onAutostart={(enabled) => void changeAutostart(enabled)}
      />
    </div>
  );
}

function SlotCard({ name }: { name: 'markdown-export' | 'audio' }) {
  const Card = useSettingsSlot(name);
  return Card === undefined ? null : <Card />;
}

function AppCard({ version }: { version: string | null }) {
  const { t } = useLocalization();
  const preference = useThemePreference();
  const UpdateCheck = useSettingsSlot('update');
  const themeLabel = useId();

  const chooseTheme = async (value: string) => {
    const previous = currentThemePreference();
    try {
      await setTheme(value as ThemePreference);
      toastSaved(t(SAVED));
    } catch (error) {
      console.error('setTheme:', error);
      setThemePreference(previous);
      toastFailed(t('Тема не сохранилась'));
    }
  };

  return (
    <SettingsCard title={t('Приложение')} description={t('Версия приложения, обновления и оформление.')}>
      <SettingsRow
        title="Brivaneth"
        description={version === null ? t('Определяем версию…') : `${t('Вы используете версию')} ${version}.`}
      >
        {UpdateCheck !== undefined && <UpdateCheck />}
      </SettingsRow>
      <SettingsRow title={t('Тема')} description={t('Светлая, тёмная или как в системе.')} labelId={themeLabel}>
        <Select
          labelledBy={themeLabel}
          value={preference}
          options={themeOptions.map((option) => ({ value: option.value, label: t(option.label) }))}
          onChange={(value) => void chooseTheme(value)}
        />
      </SettingsRow>
    </SettingsCard>
  );
}

function LanguagesCard(props: {
  record: QuickSettings;
  loaded: boolean;
  loadFailed: boolean;
  uiLocale: string;
  uiLocaleBusy: boolean;
  outputSaving: boolean;
  onUiLocale: (tag: string) => void;
  onOutputLocale: (tag: string) => void;
  onSttLanguages: (next: string[]) => void;
  onRetry: () => void;
}) {
  const { t } = useLocalization();
  const uiLabel = useId();
  const speechLabel = useId();
  const outputLabel = useId();
  const localeOptions = uiLocales.map((locale) => ({ value: locale.tag, label: locale.label, lang: locale.tag }));

  return (
    <SettingsCard title={t('language.section.label')} description={t('language.section.description')}>
      <SettingsRow title={t('language.ui.label')} description={t('language.ui.description')} labelId={uiLabel}>
        {props.uiLocaleBusy && <Spinner />}
        <Select
          labelledBy={uiLabel}
          value={props.uiLocale}
          options={localeOptions}
          disabled={props.uiLocaleBusy}
          onChange={props.onUiLocale}
        />
      </SettingsRow>
      <SettingsRow title={t('language.speech.label')} description={t('language.speech.description')} labelId={speechLabel}>
        <LanguageChecklist
          labelledBy={speechLabel}
          chosen={props.record.stt_language_hints}
          onChange={props.onSttLanguages}
        />
      </SettingsRow>
      <SettingsRow title={t('language.output.label')} description={t('language.output.description')} labelId={outputLabel}>
        {props.loaded ? (
          <Select
            labelledBy={outputLabel}
            value={props.record.output_locale}
            options={localeOptions}
            disabled={props.outputSaving}
            onChange={props.onOutputLocale}
          />
        ) : (
          <Select labelledBy={outputLabel} value="" options={[{ value: '', label: t('Загрузка') }]} disabled onChange={() => {}} />
        )}
      </SettingsRow>
      {props.loadFailed && (
        <div role="alert" className="flex items-center justify-between gap-4 px-5 py-3 text-sm text-destructive">
          <span>{t('Настройки не прочитались')}</span>
          <button
            type="button"
            onClick={props.onRetry}
            className="rounded-lg border border-border px-3 py-1.5 text-sm text-foreground hover:bg-accent"
          >
            {t('Повторить')}
          </button>
        </div>
      )}
    </SettingsCard>
  );
}

function AdvancedCard(props: {
  record: QuickSettings;
  autostart: boolean;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  detectorRuns: boolean;
  onSave: (keys: QuickSettingsPatch) => void;
  onAutostart: (enabled: boolean) => void;
}) {
  const { t } = useLocalization();
  const Stealth = useSettingsSlot('stealth');
  const screenshotsLabel = useId();
  const suggestionsLabel = useId();
  const autostartLabel = useId();

  return (
    <SettingsCard title={t('Расширенные')} description={t('Дополнительные настройки ассистента.')}>
      {Stealth !== undefined && <Stealth busy={props.busy} setBusy={props.setBusy} />}
      <SettingsRow
        labelId={screenshotsLabel}
        title={t('Скриншоты экрана')}
        description={t('Ассистент видит ваш экран и учитывает его в подсказках. Ответы приходят немного дольше.')}
      >
        <Switch
          labelledBy={screenshotsLabel}
          checked={props.record.screenshots_master}
          onChange={(checked) => props.onSave({ screenshots_master: checked })}
        />
      </SettingsRow>
      {props.detectorRuns && (
        <SettingsRow
          labelId={suggestionsLabel}
          title={t('Подсказывать при начале встречи')}
          description={t(
            'Показывает предложение, когда поддерживаемое приложение начинает звонок. Запись начнётся только после нажатия «Включить». Работает, пока приложение запущено.',
          )}
        >
          <Switch
            labelledBy={suggestionsLabel}
            checked={props.record.meeting_start_suggestions}
            onChange={(checked) => props.onSave({ meeting_start_suggestions: checked })}
          />
        </SettingsRow>
      )}
      <SettingsRow
        labelId={autostartLabel}
        title={t('Автозапуск')}
        description={t('Ассистент откроется сам, когда вы войдёте в систему.')}
      >
        <Switch labelledBy={autostartLabel} checked={props.autostart} disabled={props.busy} onChange={props.onAutostart} />
      </SettingsRow>
    </SettingsCard>
  );
}
