// Where the question dialog with its composer and the e-mail button with its
// dialog sit in the meeting detail. They render nothing until those views
// are plugged in here.
import type { ChatTurn } from '../shared/meetings-api';

export interface MeetingAskSlotProps {
  meetingId: string;
  meetingTitle: string;
  // The meeting's chat so far (earlier questions continue the conversation).
  turns: readonly ChatTurn[];
  // A question's answer as a chat turn of this meeting; the chat tab adds it.
  onTurnAdded: (turn: ChatTurn) => void;
  onOpenChange: (open: boolean) => void;
}

export interface MeetingEmailTexts {
  summary: string;
  transcript: string;
  chat: string;
}

export interface MeetingEmailSlotProps {
  meetingId: string;
  meetingTitle: string;
  // While the summary is being made the e-mail waits for it.
  summaryBusy: boolean;
  // The three texts of the copy button, the whole transcript loaded first;
  // rejects (after telling the user) when it cannot be loaded.
  loadEmailTexts: () => Promise<MeetingEmailTexts>;
}

export function MeetingAskSlot(_props: MeetingAskSlotProps) {
  return null;
}

export function MeetingEmailSlot(_props: MeetingEmailSlotProps) {
  return null;
}
