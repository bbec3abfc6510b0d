// The home window (`home`).
import '../../shared/bridge';
import '../../shared/fonts';
import 'sonner/dist/styles.css';
import '../../styles/index.css';
import { HomeApp } from '../../home/HomeApp';
import { startHomePage } from '../../home/start';
import { ErrorBoundary } from '../../shared/ErrorBoundary';
import { startErrorReports } from '../../shared/error-reports';
import { LocalizationProvider } from '../../shared/LocalizationProvider';
import { mountPage } from '../../shared/mount-page';

// The error-report SDK loads in the background; rendering does not wait.
void startErrorReports();
startHomePage();
// The boundary sits inside the provider: the error page shows catalogue texts.
mountPage(
  <LocalizationProvider>
    <ErrorBoundary>
      <HomeApp />
    </ErrorBoundary>
  </LocalizationProvider>,
);
