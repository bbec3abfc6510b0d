// What the overlay's meeting runtime drives of its neighbours on the page.
import type { ChatTurn } from '../shared/meetings-api';
import type { TranscriptDelta, TranscriptState } from '../transcript/timeline';

export type ReportLevel = 'error' | 'warning';
export type Reporter = (text: string, level: ReportLevel, stage: string) => void;

// The coach chat: the runtime tells it when a meeting starts, cancels its
// request in flight, empties its answers, hands it the saved turns of a
// resumed meeting and every transcript delta once the timeline has it.
export interface CoachSeam {
  meetingStarted(): void;
  abort(): void;
  clearAnswers(): void;
  // Earlier answers: times count from the first saved line's time.
  resumeTurns(turns: readonly ChatTurn[], firstLineTsMs: number | null): void;
  trackLatestKEvent(delta: TranscriptDelta, timeline: TranscriptState): void;
}

export const noCoach: CoachSeam = {
  meetingStarted() {},
  abort() {},
  clearAnswers() {},
  resumeTurns() {},
  trackLatestKEvent() {},
};
