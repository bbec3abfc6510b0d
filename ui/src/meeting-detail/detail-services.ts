// The detail controller's outside world in the running program.
import { toast } from '../home/toasts';
import { listProfiles } from '../profiles/profiles-api';
import { meetingActive, openOverlayToResume, returnToActiveMeeting } from '../shared/commands';
import {
  finishMeeting,
  getChatTurns,
  getFullTranscript,
  getMeeting,
  getTranscriptPage,
  regenerateSummary,
  resumeMeeting,
  updateMeeting,
} from '../shared/meetings-api';
import type { DetailServices } from './detail-controller';

// The active profile, else the first one.
export async function activeProfileId(): Promise<string | null> {
  const profiles = await listProfiles();
  return (profiles.find((profile) => profile.is_active) ?? profiles[0])?.id ?? null;
}

export function programDetailServices(leave: () => void, translate: (text: string) => string): DetailServices {
  return {
    getMeeting,
    getTranscriptPage,
    getFullTranscript,
    getChatTurns,
    updateMeeting,
    regenerateSummary,
    resumeMeeting,
    finishMeeting,
    meetingActive,
    openOverlay: openOverlayToResume,
    returnToActiveMeeting,
    activeProfileId,
    leave,
    toast: (text, durationMs) => toast(translate(text), durationMs === undefined ? undefined : { duration: durationMs }),
    setTimer: (fn, ms) => window.setTimeout(fn, ms),
    clearTimer: (handle) => window.clearTimeout(handle as number),
  };
}
