// The home page's start, before anything is rendered: the first start-up
// mark, then the theme (local preference at once, the stored settings'
// preference when it arrives).
import { invoke } from '../shared/bridge';
import { isShellPresent } from '../shared/platform';
import { reportStartupPhase } from '../shared/startup';
import { setMeetingDetectorProbe } from '../settings/seams';
import { adoptThemeFromSettings, initTheme } from '../shared/theme';

export function startHomePage(): void {
  reportStartupPhase('home_script_loaded');
  initTheme();
  // The program runs its meeting detector wherever it runs.
  setMeetingDetectorProbe(() => Promise.resolve(isShellPresent()));
  if (!isShellPresent()) return;
  invoke('get_quick_settings').then(adoptThemeFromSettings, (error: unknown) =>
    console.error('тема: настройки не прочитались:', error),
  );
}
