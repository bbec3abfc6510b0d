// Stands in for the meetings list until the history work brings it; the
// first-run wizard already sits where that screen will hold it.
import { FirstRunWizard } from '../../settings';
import { ProfilePicker } from '../../profiles/ProfilePicker';
import { HomeTitleBar } from '../HomeTitleBar';

export default function HomeScreenPlaceholder() {
  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      <HomeTitleBar />
      <main data-placeholder="meetings" className="flex-1 p-4">
        <ProfilePicker />
      </main>
      <FirstRunWizard />
    </div>
  );
}
