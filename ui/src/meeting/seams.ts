// What the overlay's meeting runtime drives of its neighbours on the page.
import type { ChatTurn } from '../shared/meetings-api';

export type ReportLevel = 'error' | 'warning';
export type Reporter = (text: string, level: ReportLevel, stage: string) => void;

// The coach chat: the runtime cancels its request in flight, empties its
// answers and hands it the saved turns of a resumed meeting.
export interface CoachSeam {
  abort(): void;
  clearAnswers(): void;
  // Earlier answers: times count from the first saved line's time.
  resumeTurns(turns: readonly ChatTurn[], firstLineTsMs: number | null): void;
}

export const noCoach: CoachSeam = {
  abort() {},
  clearAnswers() {},
  resumeTurns() {},
};
