// The interface language of a page: loads the catalogue of the stored UI
// language, follows its changes and translates texts by their Russian
// source. Every load takes a request number and only the latest applies.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  PSEUDO_LOCALE,
  bootTexts,
  builtinMessages,
  fillPlaceholders,
  loadCatalog,
  localeOfSettings,
  normalizeLocaleTag,
  type MessageValues,
  type Messages,
} from './locales';
import { isShellPresent } from './platform';
import { getQuickSettings, onQuickSettingsChanged, patchQuickSettings } from './quick-settings';
import { startListening } from './start-listening';

export interface Localization {
  // The tag in use; "en" while the pseudo-locale is shown.
  locale: string;
  t: (key: string, values?: MessageValues) => string;
  // Resolves to the normalised tag; rejects when the load or the save fails.
  selectLocale: (tag: string) => Promise<string>;
  // A catalogue has been applied.
  ready: boolean;
}

const LocalizationContext = createContext<Localization | null>(null);

export function useLocalization(): Localization {
  const value = useContext(LocalizationContext);
  if (value === null) throw new Error('useLocalization must be used inside LocalizationProvider');
  return value;
}

export function LocalizedText({ id }: { id: string }) {
  const { t } = useLocalization();
  return <>{t(id)}</>;
}

interface Shown {
  locale: string;
  messages: Messages;
  ready: boolean;
  failed: boolean;
}

export function LocalizationProvider({ children, forcedLocale }: { children: ReactNode; forcedLocale?: string }) {
  const [shown, setShown] = useState<Shown>({ locale: 'en', messages: builtinMessages.en, ready: false, failed: false });
  const latestRequest = useRef(0);
  const everApplied = useRef(false);
  // Outside the program there are no settings to wait for: the page renders
  // at once and the English catalogue arrives when it has loaded.
  const shell = isShellPresent();

  const nextRequest = useCallback(() => {
    latestRequest.current += 1;
    return latestRequest.current;
  }, []);

  const apply = useCallback((tag: string, messages: Messages) => {
    everApplied.current = true;
    document.documentElement.lang = tag;
    setShown({ locale: tag === PSEUDO_LOCALE ? 'en' : tag, messages, ready: true, failed: false });
  }, []);

  const fail = useCallback(() => setShown((current) => ({ ...current, failed: true })), []);

  // Loads and applies unless a later request started meanwhile; a failure
  // shows the failure screen only while nothing has ever been applied.
  const loadAndApply = useCallback(
    async (tag: string, failureLabel: string) => {
      const request = nextRequest();
      try {
        const messages = await loadCatalog(tag);
        if (request === latestRequest.current) apply(tag, messages);
      } catch (error) {
        console.warn(failureLabel, error);
        if (request === latestRequest.current && !everApplied.current) fail();
      }
    },
    [apply, fail, nextRequest],
  );

  useEffect(() => {
    let alive = true;
    const guarded = (tag: string, label: string) => (alive ? loadAndApply(tag, label) : Promise.resolve());

    if (forcedLocale !== undefined) {
      void guarded(forcedLocale, '[locale] review catalog failed:');
      return () => {
        alive = false;
      };
    }
    if (!shell) {
      void guarded('en', '[locale] English fallback catalog failed:');
      return () => {
        alive = false;
      };
    }

    getQuickSettings().then(
      (settings) => guarded(localeOfSettings(settings), '[locale] initial catalog failed:'),
      (error: unknown) => {
        console.warn('[locale] settings read failed; using English:', error);
        return guarded('en', '[locale] English fallback catalog failed:');
      },
    );
    const stopListening = startListening(
      onQuickSettingsChanged,
      (settings) => {
        // Loaded even when the language is unchanged: cheap, and it keeps the
        // latest-request rule simple.
        void guarded(localeOfSettings(settings), '[locale] settings event catalog failed:');
      },
      (error) => console.warn('[locale] settings listener failed:', error),
    );
    return () => {
      alive = false;
      stopListening();
    };
  }, [forcedLocale, shell, loadAndApply]);

  const selectLocale = useCallback(
    async (requested: string) => {
      const tag = normalizeLocaleTag(requested) ?? 'en';
      const request = nextRequest();
      const messages = await loadCatalog(tag);
      if (request !== latestRequest.current) return tag;
      await patchQuickSettings({ ui_locale: tag, ui_locale_initialized: true, ui_locale_pending_sync: false });
      if (request === latestRequest.current) apply(tag, messages);
      return tag;
    },
    [apply, nextRequest],
  );

  const t = useCallback(
    (key: string, values?: MessageValues) => fillPlaceholders(shown.messages[key] ?? key, values),
    [shown.messages],
  );

  const value = useMemo<Localization>(
    () => ({ locale: shown.locale, t, selectLocale, ready: shown.ready }),
    [shown.locale, shown.ready, t, selectLocale],
  );

  if (shown.failed) return <BootFailure />;
  if (!shown.ready && forcedLocale === undefined && shell) return <BootLoading />;
  return <LocalizationContext.Provider value={value}>{children}</LocalizationContext.Provider>;
}

function BootLoading() {
  return (
    <div className="flex min-h-screen items-center justify-center" role="status" aria-label={bootTexts.loading}>
      <span className="size-6 animate-spin rounded-full border-2 border-muted border-t-primary" />
    </div>
  );
}

function BootFailure() {
  return (
    <div role="alert" className="flex min-h-screen flex-col items-center justify-center gap-4 p-6 text-center">
      <p className="max-w-sm text-sm text-foreground">{bootTexts.error}</p>
      <button
        type="button"
        className="rounded-lg bg-primary px-4 py-2 text-sm font-medium text-primary-foreground"
        onClick={() => window.location.reload()}
      >
        {bootTexts.restart}
      </button>
    </div>
  );
}
