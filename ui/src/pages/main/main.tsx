// The overlay (window `main`).
import '../../shared/bridge';
import '../../shared/fonts';
import '../../styles/index.css';
import { ErrorBoundary } from '../../shared/ErrorBoundary';
import { startErrorReports } from '../../shared/error-reports';
import { copyLegacyStorage } from '../../shared/legacy-storage';
import { LocalizationProvider } from '../../shared/LocalizationProvider';
import { mountPage } from '../../shared/mount-page';
import { isShellPresent } from '../../shared/platform';
import { startOverlayTrayExit } from '../../overlay-exit';
import { OverlayMeeting } from '../../meeting/OverlayMeeting';

// 1. The error-report SDK loads in the background; rendering does not wait.
void startErrorReports();
// 2. Entries under the product's former name.
copyLegacyStorage();
// A tray exit asks this page to finish the meeting first.
if (isShellPresent()) void startOverlayTrayExit();
// 3. The boundary sits inside the provider: the error page shows catalogue texts.
// Outside the program (the browser preview) the same view runs, and its keys
// play the global hotkeys' part.
mountPage(
  <LocalizationProvider>
    <ErrorBoundary>
      <OverlayMeeting />
    </ErrorBoundary>
  </LocalizationProvider>,
);
