// The conversation of the question dialog: earlier free questions of the
// meeting, the turns made from answers, and the conversation as copied text.
import type { AskAnswer, ChatTurn, MeetingAttachment } from '../shared/meetings-api';

export interface UserMessage {
  role: 'user';
  id: number;
  text: string;
  attachments: MeetingAttachment[];
  // Names of the files sent with a question still waiting for its answer.
  queuedFiles?: string[];
}

export interface AssistantMessage {
  role: 'assistant';
  id: number;
  text: string;
  time: string;
  sources: unknown[];
  loading: boolean;
}

export type AskMessage = UserMessage | AssistantMessage;

const two = (n: number) => String(n).padStart(2, '0');

// Hours and minutes in local time; the present when the time is no date.
export function timeOfDay(tsMs: unknown, now: () => number = Date.now): string {
  const date = new Date(typeof tsMs === 'number' && Number.isFinite(tsMs) ? tsMs : Number.NaN);
  const shown = Number.isNaN(date.getTime()) ? new Date(now()) : date;
  return `${two(shown.getHours())}:${two(shown.getMinutes())}`;
}

const attachmentsOf = (value: unknown): MeetingAttachment[] =>
  Array.isArray(value)
    ? value.filter((a): a is MeetingAttachment => typeof a === 'object' && a !== null && typeof (a as { id?: unknown }).id === 'string')
    : [];

// A turn's id pair: −2·id for its question, −(2·id+1) for its answer.
export function turnMessages(turn: ChatTurn): [UserMessage, AssistantMessage] {
  return [
    { role: 'user', id: -2 * turn.id, text: String(turn.question ?? ''), attachments: attachmentsOf(turn.attachments) },
    {
      role: 'assistant',
      id: -(2 * turn.id + 1),
      text: turn.response,
      time: timeOfDay(turn.ts_ms),
      sources: Array.isArray(turn.sources) ? turn.sources : [],
      loading: false,
    },
  ];
}

export function earlierMessages(turns: readonly ChatTurn[]): AskMessage[] {
  return turns
    .filter((turn) => turn.button === 'freeform' && typeof turn.question === 'string' && turn.question.trim() !== '')
    .flatMap(turnMessages);
}

// The chat turn an answer becomes; its time is the answer's, or now.
export function answerTurn(meetingId: string, question: string, answer: AskAnswer, now: () => number = Date.now): ChatTurn {
  const asked = typeof answer.asked_at === 'string' ? Date.parse(answer.asked_at) : Number.NaN;
  return {
    id: Number(answer.id),
    meeting_id: meetingId,
    ts_ms: Number.isNaN(asked) ? now() : asked,
    button: 'freeform',
    question,
    response: answer.answer,
    sources: Array.isArray(answer.sources) ? answer.sources : [],
    attachments: attachmentsOf(answer.attachments),
  };
}

export function conversationText(messages: readonly AskMessage[], t: (text: string) => string): string {
  return messages
    .filter((message) => message.role === 'user' || !message.loading)
    .map((message) => `${t(message.role === 'user' ? 'Вопрос' : 'Ответ')}: ${message.text}`)
    .join('\n\n');
}
