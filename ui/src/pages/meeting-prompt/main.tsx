// The meeting prompt (`meeting-prompt`); no error boundary on this page.
import '../../shared/bridge';
import '../../shared/fonts';
import '../../styles/index.css';
import { LocalizationProvider } from '../../shared/LocalizationProvider';
import { mountPage } from '../../shared/mount-page';
import { applyTheme, resolveTheme } from '../../shared/theme';
import { MeetingPrompt } from './MeetingPrompt';
import { parsePromptQuery } from './prompt-query';

const query = parsePromptQuery(window.location.search);
const theme = resolveTheme(query.theme);
applyTheme(theme);
// The window is transparent: only the card is seen.
document.documentElement.style.background = 'transparent';
document.body.style.background = 'transparent';
mountPage(
  <LocalizationProvider forcedLocale={query.locale}>
    <MeetingPrompt query={query} dark={theme === 'dark'} />
  </LocalizationProvider>,
);
