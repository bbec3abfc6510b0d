// The interface language of a page. This first form follows the stored
// language (quick settings) and its changes; the catalogues and the texts of
// other languages arrive with the settings and localisation work, until then
// `t` gives the Russian source text.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke, listen } from './bridge';
import { isShellPresent } from './platform';

export interface Localization {
  locale: string;
  t: (source: string) => string;
  selectLocale: (locale: string) => void;
  ready: boolean;
}

const DEFAULT_LOCALE = 'en';

const LocalizationContext = createContext<Localization>({
  locale: DEFAULT_LOCALE,
  t: (source) => source,
  selectLocale: () => {},
  ready: true,
});

export function useLocalization(): Localization {
  return useContext(LocalizationContext);
}

function localeOf(settings: unknown): string | undefined {
  if (typeof settings !== 'object' || settings === null) return undefined;
  const locale = (settings as { ui_locale?: unknown }).ui_locale;
  return typeof locale === 'string' && locale !== '' ? locale : undefined;
}

export function LocalizationProvider({ children, forcedLocale }: { children: ReactNode; forcedLocale?: string }) {
  // A forced language (the meeting prompt's review mode) asks the program nothing.
  const followsSettings = forcedLocale === undefined && isShellPresent();
  const [locale, setLocale] = useState(forcedLocale ?? DEFAULT_LOCALE);
  const [ready, setReady] = useState(!followsSettings);

  useEffect(() => {
    if (!followsSettings) return undefined;
    let alive = true;
    invoke('get_quick_settings')
      .then((settings) => {
        const stored = localeOf(settings);
        if (alive && stored !== undefined) setLocale(stored);
      })
      .catch(() => {})
      .finally(() => {
        if (alive) setReady(true);
      });
    let unlisten: (() => void) | undefined;
    listen('quick-settings-changed', (event) => {
      const changed = localeOf(event.payload);
      if (changed !== undefined) setLocale(changed);
    })
      .then((stop) => {
        if (alive) unlisten = stop;
        else stop();
      })
      .catch((error: unknown) => console.warn('[locale] settings listener failed:', error));
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [followsSettings]);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  const t = useCallback((source: string) => source, []);
  const value = useMemo(() => ({ locale, t, selectLocale: setLocale, ready }), [locale, t, ready]);

  if (!ready) {
    return (
      <div className="flex min-h-screen items-center justify-center" role="status" aria-label="Loading">
        <span className="size-6 animate-spin rounded-full border-2 border-muted border-t-primary" />
      </div>
    );
  }
  return <LocalizationContext.Provider value={value}>{children}</LocalizationContext.Provider>;
}
