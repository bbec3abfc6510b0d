// The choices of the summary's regeneration and what they send.
import { errorMessage, httpStatusOf } from '../shared/errors';
import type { SummaryDetailLevel } from '../shared/meetings-api';

export type RegenerateGroup = 'volume' | 'order';
export type RegenerateChoice = 'shorter' | 'longer' | 'topics' | 'chronology';

// In the order their phrases join the instruction.
export const REGENERATE_CHOICES: ReadonlyArray<{ id: RegenerateChoice; group: RegenerateGroup; label: string; phrase: string }> = [
  { id: 'shorter', group: 'volume', label: 'Короче', phrase: 'сделай короче, только самое важное' },
  { id: 'longer', group: 'volume', label: 'Подробнее', phrase: 'разверни подробнее, каждый существенный момент отдельным пунктом' },
  { id: 'topics', group: 'order', label: 'По темам', phrase: 'сгруппируй по темам, а не по порядку разговора' },
  { id: 'chronology', group: 'order', label: 'По ходу разговора', phrase: 'изложи в хронологии разговора' },
];

export const REGENERATE_GROUPS: ReadonlyArray<{ id: RegenerateGroup; label: string }> = [
  { id: 'volume', label: 'Объём' },
  { id: 'order', label: 'Порядок' },
];

export type RegenerateSelection = Partial<Record<RegenerateGroup, RegenerateChoice>>;

// One choice per group; choosing the chosen one again clears it.
export function toggleChoice(selection: RegenerateSelection, choice: RegenerateChoice): RegenerateSelection {
  const group = REGENERATE_CHOICES.find((entry) => entry.id === choice)?.group;
  if (group === undefined) return selection;
  return { ...selection, [group]: selection[group] === choice ? undefined : choice };
}

const chosen = (selection: RegenerateSelection) => new Set(Object.values(selection));

export function regenerateInstruction(freeText: string, selection: RegenerateSelection): string {
  const picked = chosen(selection);
  const parts = [freeText.trim(), ...REGENERATE_CHOICES.filter((entry) => picked.has(entry.id)).map((entry) => entry.phrase)];
  return parts.filter((part) => part !== '').join('. ');
}

export function regenerateDetailLevel(selection: RegenerateSelection): SummaryDetailLevel {
  if (selection.volume === 'longer') return 'detailed';
  if (selection.volume === 'shorter') return 'concise';
  return 'standard';
}

export const REGENERATE_LIMIT_TEXT = 'Лимит обновлений сводки: 3 в день';
export const REGENERATE_TIMEOUT_TEXT = 'Сервер не успел ответить. Попробуйте ещё раз';
export const REGENERATE_FAILED_TEXT = 'Не удалось обновить сводку. Попробуйте ещё раз.';

export function regenerateErrorText(error: unknown): string {
  if (httpStatusOf(error) === 429) return REGENERATE_LIMIT_TEXT;
  if (/timeout|timed out|network/i.test(errorMessage(error) ?? '')) return REGENERATE_TIMEOUT_TEXT;
  return REGENERATE_FAILED_TEXT;
}
