// Stands in for the meetings list until the history work brings it; the
// first-run wizard, the Start button and the profile picker beside it
// already sit where that screen will hold them.
import { StartMeetingButton } from '../../meeting-start';
import { FirstRunWizard } from '../../settings';
import { ProfilePicker } from '../../profiles/ProfilePicker';
import { HomeTitleBar } from '../HomeTitleBar';

export default function HomeScreenPlaceholder() {
  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      <HomeTitleBar />
      <main data-placeholder="meetings" className="flex flex-1 items-center justify-center gap-3">
        <StartMeetingButton />
        <ProfilePicker />
      </main>
      <FirstRunWizard />
    </div>
  );
}
