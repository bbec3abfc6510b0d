// The meeting prompt (`meeting-prompt`); no error boundary on this page.
import '../../shared/bridge';
import '../../shared/fonts';
import '../../styles/index.css';
import { LocalizationProvider } from '../../shared/LocalizationProvider';
import { mountPage } from '../../shared/mount-page';
import { PageFrame } from '../../shared/PageFrame';
import { applyTheme, resolveTheme } from '../../shared/theme';
import { parsePromptQuery } from './prompt-query';

const query = parsePromptQuery(window.location.search);
applyTheme(resolveTheme(query.theme));
mountPage(
  <LocalizationProvider forcedLocale={query.locale}>
    <PageFrame role="meeting-prompt" />
  </LocalizationProvider>,
);
