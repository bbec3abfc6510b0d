// What one chat entry shows: its kind, meeting time, question and body.
import { formatDuration } from '../shared/format';
import { stripPromptTags } from '../shared/answer';
import type { CoachButton } from './coach-request';
import type { CoachSuggestion } from './controller';

export interface ChatItemView {
  id: string;
  kind: CoachButton;
  smart: boolean;
  when: string;
  query?: string;
  body: string;
  streaming: boolean;
  screenshot?: string;
}

export const KINDS: Readonly<Record<CoachButton, { label: string; icon: string }>> = {
  help: { label: 'Помощь', icon: 'lightbulb' },
  say: { label: 'Что сказать?', icon: 'chat_bubble' },
  ask: { label: 'Вопросы', icon: 'help' },
  recap: { label: 'Сводка', icon: 'summarize' },
  freeform: { label: 'Запрос', icon: 'edit' },
};

// A message of several lines leads with its first line in bold.
function errorBody(message: string): string {
  const match = /^([^\n]+)\n+([\s\S]*)$/.exec(message);
  return match === null ? message : `**${match[1]}**\n\n${match[2]}`;
}

export function chatItemView(entry: CoachSuggestion, callStartMs: number, translate: (text: string) => string): ChatItemView {
  const seconds = entry.whenSec ?? Math.max(0, Math.floor((entry.timestamp - callStartMs) / 1000));
  const view: ChatItemView = {
    id: entry.id,
    kind: entry.button,
    smart: entry.smart,
    when: formatDuration(seconds),
    body: entry.error !== undefined ? errorBody(translate(entry.error)) : entry.response,
    streaming: entry.streaming,
  };
  if (entry.freeformText !== undefined) view.query = entry.freeformText;
  if (entry.imageB64 !== undefined) view.screenshot = entry.imageB64;
  return view;
}

// What the copy button copies: the body without tags and bold markers.
export function copiedText(body: string): string {
  return stripPromptTags(body).replaceAll('**', '');
}

// How long the reveal of a streaming answer waits between updates.
export function revealIntervalMs(length: number): number {
  return Math.min(500, Math.max(80, length / 30));
}
