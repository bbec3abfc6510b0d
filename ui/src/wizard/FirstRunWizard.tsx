// The home screen's first-run wizard and its display rule: shown only once
// the settings were read and the meeting list has loaded, and only to a
// user who has neither finished the wizard nor any meeting yet. A user with
// meetings has the wizard marked finished silently.
import { lazy, Suspense, useEffect, useState } from 'react';
import {
  getQuickSettings,
  onQuickSettingsChanged,
  patchQuickSettings,
  withDefaults,
  type QuickSettings,
} from '../shared/quick-settings';
import { startListening } from '../shared/start-listening';
import { loadMeetingList, reportOnboardingCompleted } from '../settings/seams';

const FirstRunOnboarding = lazy(async () => ({ default: (await import('./FirstRunOnboarding')).FirstRunOnboarding }));

export function FirstRunWizard() {
  const [shown, setShown] = useState<QuickSettings | null>(null);

  useEffect(() => {
    let alive = true;
    Promise.all([getQuickSettings(), loadMeetingList()]).then(
      ([stored, meetings]) => {
        if (!alive) return;
        const settings = withDefaults(stored);
        if (settings.onboarding_completed) return;
        if (meetings.length > 0) {
          patchQuickSettings({ onboarding_completed: true }).catch(() => {});
          return;
        }
        setShown(settings);
      },
      // Unread settings or no meeting list: the wizard stays away.
      (error: unknown) => console.warn('[onboarding] display rule not decided:', error),
    );

    const stopListening = startListening(
      onQuickSettingsChanged,
      () => {
        getQuickSettings().then(
          (settings) => {
            if (alive && settings?.onboarding_completed === true) setShown(null);
          },
          () => {},
        );
      },
      (error) => console.warn('[onboarding] settings listener failed:', error),
    );
    return () => {
      alive = false;
      stopListening();
    };
  }, []);

  if (shown === null) return null;
  return (
    <Suspense fallback={null}>
      <FirstRunOnboarding
        open
        initialSettings={shown}
        onComplete={() => {
          setShown(null);
          reportOnboardingCompleted();
        }}
        onSkip={() => setShown(null)}
      />
    </Suspense>
  );
}
