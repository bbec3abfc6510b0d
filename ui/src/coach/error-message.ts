// The user's words for a failed coach request: the first code found in the
// error text decides.
export const COACH_PROFILE_UNAVAILABLE = 'coach_profile_unavailable';
export const PROFILE_UNAVAILABLE = 'Профиль недоступен';
export const COACH_FAILED = 'Не удалось получить подсказку. Повторите попытку.';

const MESSAGES: ReadonlyArray<[codes: string[], message: string]> = [
  [['coach_in_flight'], 'Дождитесь завершения текущей подсказки.'],
  [['coach_question_not_heard', 'coach_context_missing'], 'Вопрос собеседника еще не распознан.'],
  [['coach_context_already_used'], 'Этот вопрос уже использован. Дождитесь следующей реплики.'],
  [['coach_audio_unavailable'], 'Сначала восстановите микрофон и системный звук.'],
  [['coach_client_update_required'], 'Обновите Brivaneth, чтобы получать подсказки.'],
  [['coach_meeting_required'], 'Сначала начните встречу'],
];

export function coachErrorMessage(error: string, translate: (text: string) => string = (text) => text): string {
  const row = MESSAGES.find(([codes]) => codes.some((code) => error.includes(code)));
  return translate(row?.[1] ?? COACH_FAILED);
}
