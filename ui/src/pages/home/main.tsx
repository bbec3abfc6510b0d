// The home window (`home`).
import '../../shared/bridge';
import '../../shared/fonts';
import '../../styles/index.css';
import { invoke } from '../../shared/bridge';
import { ErrorBoundary } from '../../shared/ErrorBoundary';
import { LocalizationProvider } from '../../shared/LocalizationProvider';
import { mountPage } from '../../shared/mount-page';
import { PageFrame } from '../../shared/PageFrame';
import { isShellPresent } from '../../shared/platform';
import { reportStartupPhase } from '../../shared/startup';
import { currentThemePreference, initTheme, parseThemePreference, setThemePreference } from '../../shared/theme';

reportStartupPhase('home_script_loaded');
initTheme();
if (isShellPresent()) {
  // The stored settings carry the same preference; they win when they differ.
  invoke<{ theme?: unknown } | null>('get_quick_settings')
    .then((settings) => {
      if (settings === null || typeof settings !== 'object' || !('theme' in settings)) return;
      const stored = parseThemePreference(settings.theme);
      if (stored !== currentThemePreference()) setThemePreference(stored);
    })
    .catch((error: unknown) => console.warn('тема: настройки не прочитались:', error));
}
mountPage(
  <LocalizationProvider>
    <ErrorBoundary>
      <PageFrame role="home" />
    </ErrorBoundary>
  </LocalizationProvider>,
);
