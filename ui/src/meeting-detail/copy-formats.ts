// The plain texts "Копировать" writes for the open tab (and the e-mail
// dialog starts from).
import { sanitizeAnswerMarkdown } from '../shared/answer';
import type { ChatTurn, ParsedSummary, SummaryTask, TranscriptLineRecord } from '../shared/meetings-api';
import { speakerLabel, type Translate } from '../transcript/timeline';
import { lineTimeText } from './times';

export const DRAFT_KEY = 'transcript.draft';

export function lineSpeaker(line: Pick<TranscriptLineRecord, 'channel' | 'speaker' | 'speaker_number'>, t: Translate): string {
  return speakerLabel({ channel: line.channel === 'M' ? 'M' : 'K', speaker: line.speaker, speaker_number: line.speaker_number }, t);
}

const withoutBold = (text: string) => text.replace(/\*\*|__/g, '');

export function taskText(task: SummaryTask): string {
  if (task.assignee === '') return task.text;
  return `${task.text.replace(/[.:;,]+$/, '')}: ${task.assignee}`;
}

const listBlock = (title: string, items: readonly string[]) =>
  items.some((item) => item.trim() !== '') ? `${title}\n${items.filter((item) => item.trim() !== '').map((item) => `- ${item}`).join('\n')}\n\n` : '';

export function summaryCopyText(summary: ParsedSummary, t: Translate): string {
  let text = '';
  if (summary.kind === 'sections') {
    for (const section of summary.sections) {
      const items = section.items.filter((item) => item.trim() !== '');
      if (items.length === 0) continue;
      text += listBlock(section.title, items);
    }
  } else {
    if (summary.overview.trim() !== '') text += `${summary.overview.trim()}\n\n`;
    text += listBlock(t('Главное'), summary.highlights);
    text += listBlock(t('Обсудили'), summary.discussed);
    text += listBlock(t('Решения'), summary.decisions);
    if (summary.tasks.length > 0) {
      text += `${t('Задачи')}\n${summary.tasks
        .map((task) => `${task.done ? '[x]' : '[ ]'} ${task.text}${task.assignee === '' ? '' : `: ${task.assignee}`}`)
        .join('\n')}\n\n`;
    }
    text += listBlock(t('Открытые вопросы'), summary.open_questions);
  }
  return withoutBold(text).trim();
}

export function transcriptCopyText(lines: readonly TranscriptLineRecord[], baseTs: number, t: Translate): string {
  return lines
    .map((line) => {
      const draft = line.is_final ? '' : ` · ${t(DRAFT_KEY)}`;
      return `${lineSpeaker(line, t)} · ${lineTimeText(line, baseTs)}${draft}\n${line.text}`;
    })
    .join('\n\n');
}

const TURN_LABELS: Record<string, string> = {
  help: 'Помощь',
  say: 'Сказать',
  ask: 'Спросить',
  recap: 'Сводка',
  freeform: 'Вопрос',
};

export function turnLabel(button: string | undefined): string {
  return (button !== undefined && TURN_LABELS[button]) || 'Ассистент';
}

export function chatCopyText(turns: readonly ChatTurn[], t: Translate): string {
  return turns
    .map((turn) => {
      const question = typeof turn.question === 'string' && turn.question.trim() !== '' ? ` (${t('вопрос')}): ${turn.question}` : '';
      return `${t(turnLabel(turn.button))}${question}\n${sanitizeAnswerMarkdown(turn.response)}`;
    })
    .join('\n\n');
}
