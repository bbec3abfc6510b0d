// What the coach reads of the running meeting and of the overlay page.
import { invoke } from '../shared/bridge';
import type { CoachHost } from '../coach/controller';
import type { OverlaySettingsSync } from '../settings/overlay-settings-sync';
import { buildCoachTranscript } from '../transcript/timeline';
import type { MeetingRuntime } from './runtime';

// The overlay grows to fit answers (never shrinks for them).
export function requestCoachHeight(height: number): Promise<unknown> {
  return invoke('set_overlay_height', { height, growOnly: true });
}

export function meetingCoachHost(
  runtime: MeetingRuntime,
  sync: OverlaySettingsSync,
  showChat: () => void,
  requestHeight: (height: number) => Promise<unknown> = requestCoachHeight,
): CoachHost {
  return {
    locked: () => runtime.finishing || runtime.clearing,
    meetingTimeSec: () => runtime.elapsedSec,
    transcriptText: () => buildCoachTranscript(runtime.transcript, runtime.history.priorLines, runtime.resumeOffsetSec * 1000),
    historyReady: () => runtime.history.ensureCoachReady(),
    settings: () => {
      const { values, sttLanguageHints } = sync.state;
      return { smart: values.smart, screenshots: values.screenshots_master, sttLanguageHints };
    },
    showChat,
    requestHeight,
  };
}
