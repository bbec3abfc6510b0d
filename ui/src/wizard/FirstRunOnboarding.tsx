// The first-run wizard: step 1 chooses the languages, step 2 proves the
// chosen microphone works with live recognition. Finishing or skipping
// stores `onboarding_completed`, after which the wizard never returns.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { listDevices } from '../shared/commands';
import { useLocalization } from '../shared/LocalizationProvider';
import { uiLocales } from '../shared/locales';
import { patchQuickSettings, withDefaults, type QuickSettings, type QuickSettingsPatch } from '../shared/quick-settings';
import { LanguageChecklist } from '../settings/LanguageChecklist';
import { Select } from '../settings/controls';
import { toastFailed, toastSaved, useSavedToastInNewLanguage } from '../settings/toasts';
import { micTestStatus } from './mic-test-events';
import { useMicTranscriptTest } from './useMicTranscriptTest';

export const ONBOARDING_TOAST_ID = 'onboarding-saved';
const DEFAULT_MIC = 'Микрофон по умолчанию';
const DEFAULT_SPEAKERS = 'Динамики по умолчанию';

export interface AudioDevice {
  name: string;
  kind: 'mic' | 'loopback';
  is_default: boolean;
}

export interface FirstRunOnboardingProps {
  open: boolean;
  initialStep?: 1 | 2;
  initialSettings?: QuickSettings | null;
  onComplete: () => void;
  onSkip: () => void;
  onPatchSettings?: (patch: QuickSettingsPatch) => Promise<unknown>;
}

function parseDevices(reply: unknown): AudioDevice[] {
  if (!Array.isArray(reply)) return [];
  return reply.flatMap((item: unknown) => {
    if (typeof item !== 'object' || item === null) return [];
    const { name, kind, is_default: isDefault } = item as Record<string, unknown>;
    if (typeof name !== 'string' || (kind !== 'mic' && kind !== 'loopback')) return [];
    return [{ name, kind, is_default: isDefault === true }];
  });
}

export function FirstRunOnboarding(props: FirstRunOnboardingProps) {
  const { open, initialStep = 1, initialSettings, onComplete, onSkip, onPatchSettings } = props;
  const { t, locale, selectLocale } = useLocalization();
  const toastSavedInNewLanguage = useSavedToastInNewLanguage(locale, t);
  const [step, setStep] = useState<1 | 2>(initialStep);
  const [settings, setSettings] = useState<QuickSettings>(() => withDefaults(initialSettings));
  // Null: the list could not be read or was empty; only the defaults are offered.
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const settingsRef = useRef(settings);
  const closing = useRef(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const test = useMicTranscriptTest(open);
  const headingId = useId();
  const uiLabel = useId();
  const speechLabel = useId();
  const outputLabel = useId();
  const micLabel = useId();
  const speakersLabel = useId();

  useEffect(() => {
    if (!open) return undefined;
    let alive = true;
    listDevices().then(
      (reply) => {
        const parsed = parseDevices(reply);
        if (alive) setDevices(parsed.length > 0 ? parsed : null);
      },
      (error: unknown) => {
        console.warn('[onboarding] list_devices failed:', error);
        if (alive) setDevices(null);
      },
    );
    return () => {
      alive = false;
    };
  }, [open]);

  // Opening and each step change move keyboard focus to the step's heading.
  useEffect(() => {
    if (open) heading.current?.focus();
  }, [open, step]);

  // Escape anywhere counts as skipping.
  const closeRef = useRef<(how: 'skip' | 'finish') => Promise<void>>(async () => {});
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) {
        event.preventDefault();
        void closeRef.current('skip');
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  const save = async (keys: QuickSettingsPatch, withToast = true): Promise<boolean> => {
    const previous = settingsRef.current;
    settingsRef.current = { ...previous, ...keys } as QuickSettings;
    setSettings(settingsRef.current);
    try {
      const chosen = typeof keys.ui_locale === 'string' ? await selectLocale(keys.ui_locale) : null;
      await (onPatchSettings ?? patchQuickSettings)(keys);
      if (withToast && chosen !== null) toastSavedInNewLanguage(chosen, 'Настройка сохранена', ONBOARDING_TOAST_ID);
      else if (withToast) toastSaved(t('Настройка сохранена'), ONBOARDING_TOAST_ID);
      return true;
    } catch (error) {
      console.error('[onboarding] save failed:', error);
      settingsRef.current = previous;
      setSettings(previous);
      toastFailed(t('Настройка не сохранилась'));
      return false;
    }
  };

  const close = async (how: 'skip' | 'finish') => {
    if (closing.current) return;
    closing.current = true;
    test.stop();
    const saved = await save({ onboarding_completed: true }, false);
    closing.current = false;
    if (!saved) return;
    toastSaved(t('Настройка завершена'), ONBOARDING_TOAST_ID);
    if (how === 'skip') onSkip();
    else onComplete();
  };

  closeRef.current = close;

  const goToStep = (next: 1 | 2) => {
    if (next === 1) test.stop();
    setStep(next);
  };

  if (!open) return null;

  const localeOptions = uiLocales.map((item) => ({ value: item.tag, label: item.label, lang: item.tag }));
  const currentUiLocale = uiLocales.some((item) => item.tag === locale) ? locale : 'en';
  const mics = (devices ?? []).filter((device) => device.kind === 'mic');
  const speakers = (devices ?? []).filter((device) => device.kind === 'loopback');
  const status = micTestStatus(test.state);
  const skipButton = (
    <button
      type="button"
      onClick={() => void close('skip')}
      className="rounded-lg px-3 py-1.5 text-sm text-muted-foreground hover:bg-accent hover:text-foreground"
    >
      {t('Пропустить')}
    </button>
  );

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) void close('skip');
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        className="flex w-[min(560px,96vw)] flex-col gap-5 rounded-2xl border border-border bg-background p-6 text-foreground shadow-2xl"
      >
        {step === 1 ? (
          <>
            <div className="flex items-start justify-between gap-4">
              <h2 id={headingId} ref={heading} tabIndex={-1} className="text-xl font-semibold outline-none">
                {t('Настройка приложения (1/2)')}
              </h2>
              {skipButton}
            </div>
            <p className="text-sm text-muted-foreground">
              {t(
                'Давайте настроим Brivaneth перед первой встречей. Выбор языков поможет точнее распознавать речь и сразу давать полезные подсказки. При необходимости их всегда можно поменять в настройках.',
              )}
            </p>
            <div className="flex flex-col gap-4">
              <Field label={t('Язык приложения')} labelId={uiLabel}>
                <Select
                  labelledBy={uiLabel}
                  value={currentUiLocale}
                  options={localeOptions}
                  onChange={(tag) => void save({ ui_locale: tag })}
                />
              </Field>
              <Field label={t('Язык речи на встречах')} labelId={speechLabel}>
                <LanguageChecklist
                  labelledBy={speechLabel}
                  chosen={settings.stt_language_hints}
                  onChange={(next) => void save({ stt_language_hints: next })}
                />
              </Field>
              <Field label={t('Язык подсказок и сводок')} labelId={outputLabel}>
                <Select
                  labelledBy={outputLabel}
                  value={settings.output_locale}
                  options={localeOptions}
                  onChange={(tag) => void save({ output_locale: tag })}
                />
              </Field>
            </div>
            <div className="flex justify-end">
              <button
                type="button"
                onClick={() => goToStep(2)}
                className="rounded-lg bg-primary px-4 py-2 text-sm font-medium text-primary-foreground"
              >
                {t('Проверить микрофон')}
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="flex items-start justify-between gap-4">
              <div className="flex items-center gap-2">
                <button
                  type="button"
                  aria-label={t('Назад')}
                  onClick={() => goToStep(1)}
                  className="flex size-8 items-center justify-center rounded-lg text-lg hover:bg-accent"
                >
                  ←
                </button>
                <h2 id={headingId} ref={heading} tabIndex={-1} className="text-xl font-semibold outline-none">
                  {t('Проверка микрофона (2/2)')}
                </h2>
              </div>
              {skipButton}
            </div>
            <p className="text-sm text-muted-foreground">
              {t('Давайте убедимся, что выбранный микрофон работает и вас хорошо слышно.')}
            </p>
            <div className="grid grid-cols-2 gap-3">
              <div className="flex flex-col gap-1.5">
                <span id={micLabel} className="text-sm font-medium">
                  {t('Микрофон')}
                </span>
                <Select
                  labelledBy={micLabel}
                  value={settings.mic_name}
                  options={[
                    { value: '', label: t(DEFAULT_MIC) },
                    ...mics.map((device) => ({ value: device.name, label: device.name })),
                  ]}
                  onChange={(name) => {
                    test.reset();
                    void save({ mic_name: name });
                  }}
                />
              </div>
              <div className="flex flex-col gap-1.5">
                <span id={speakersLabel} className="text-sm font-medium">
                  {t('Системный звук')}
                </span>
                <Select
                  labelledBy={speakersLabel}
                  value={settings.loopback_name}
                  options={[
                    { value: '', label: t(DEFAULT_SPEAKERS) },
                    ...speakers.map((device) => ({ value: device.name, label: device.name })),
                  ]}
                  onChange={(name) => void save({ loopback_name: name })}
                />
              </div>
            </div>
            <div
              aria-live="polite"
              data-testid="mic-test-transcript"
              className="min-h-24 rounded-xl border border-border bg-muted/40 p-3 text-sm"
            >
              {test.state.finalText === '' && test.state.interimText === '' ? (
                <span className="text-muted-foreground">
                  {t('Скажите пару фраз для проверки. Ваш голос появится здесь в реальном времени.')}
                </span>
              ) : (
                <>
                  {test.state.finalText}
                  <span className="text-muted-foreground">{test.state.interimText}</span>
                </>
              )}
            </div>
            <p role="status" className="min-h-5 text-sm">
              {status === null ? '' : t(status)}
            </p>
            <div className="flex items-center justify-between gap-3">
              <button
                type="button"
                onClick={() =>
                  test.state.listening ? test.stop() : void test.start(settings.mic_name, settings.stt_language_hints)
                }
                className="rounded-lg border border-border px-4 py-2 text-sm font-medium hover:bg-accent"
              >
                {test.state.listening ? t('Остановить') : t('Начать говорить')}
              </button>
              <span title={test.state.heard ? undefined : t('Сначала нажмите «Начать говорить» и проверьте микрофон')}>
                <button
                  type="button"
                  disabled={!test.state.heard}
                  onClick={() => void close('finish')}
                  className="rounded-lg bg-primary px-4 py-2 text-sm font-medium text-primary-foreground disabled:opacity-50"
                >
                  {t('Начать работу')}
                </button>
              </span>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

function Field({ label, labelId, children }: { label: string; labelId: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4">
      <span id={labelId} className="text-sm font-medium">
        {label}
      </span>
      {children}
    </div>
  );
}
