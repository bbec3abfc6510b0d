// What the settings dialog and the first-run wizard need from features that
// arrive later: each has a stand-in until its owner registers the real one.

// Whether the meeting detector runs on this machine; the meeting-suggestion
// switch is shown only then. No detector has registered yet: none runs.
let detectorProbe: () => Promise<boolean> = () => Promise.resolve(false);

export function setMeetingDetectorProbe(probe: () => Promise<boolean>): void {
  detectorProbe = probe;
}

export function meetingDetectorRuns(): Promise<boolean> {
  return detectorProbe().catch(() => false);
}

// The user's meetings, for the wizard's display rule. Until the meeting
// history registers its list, no meeting is known.
let meetingList: () => Promise<readonly unknown[]> = () => Promise.resolve([]);

export function setMeetingListSource(source: () => Promise<readonly unknown[]>): void {
  meetingList = source;
}

export function loadMeetingList(): Promise<readonly unknown[]> {
  return meetingList();
}

// Reports a finished (not skipped) first-run wizard once for the signed-in
// user; the activation analytics register it.
let completionReporter: () => void = () => {};

export function setOnboardingCompletionReporter(report: () => void): void {
  completionReporter = report;
}

export function reportOnboardingCompleted(): void {
  try {
    completionReporter();
  } catch (error) {
    console.warn('[onboarding] completion report failed:', error);
  }
}
