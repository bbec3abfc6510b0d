// One coach request as the overlay sends it, and its answer as a sequence of
// texts over the shared stream reader.
import { coachStream } from '../shared/coach-stream';

export { cancelCoachStream } from '../shared/coach-stream';

export const DIARIZATION_NOTE =
  '[Разметка транскрипта: Soniox автоматически различает голоса в аудио и присваивает им speaker ID. «Собеседник N» сохраняет номер Soniox, начиная с 1; это не имя, роль или порядковый номер реплики. Число разных меток отражает различённые голоса, но не гарантирует точное число людей. Один голос может ошибочно получить разные метки, разные голоса могут объединиться; предварительные метки могут меняться. После переподключения или продолжения встречи начинается новая сессия Soniox: одинаковый номер не доказывает, что это тот же человек. «Я» обозначает микрофон пользователя; «Собеседник» без номера означает, что Soniox ещё не определил говорящего. Имена, роли и обязательства подтверждаются содержанием разговора, а не номером голоса.]';

export type CoachButton = 'help' | 'say' | 'ask' | 'recap' | 'freeform';
export const COACH_BUTTONS: readonly CoachButton[] = ['help', 'say', 'ask', 'recap', 'freeform'];

export interface ChatHistoryItem {
  button: CoachButton;
  freeform_text: string | null;
  timestamp: number;
  response: string;
}

export interface CoachRequest {
  button: CoachButton;
  transcript: string;
  user_mode: string;
  freeform_text?: string | null;
  stt_language_hints?: string[];
  chat_history?: ChatHistoryItem[];
  smart?: boolean;
  image_b64?: string | null;
  profile_id?: string | null;
  diagnostic_session_id?: string | null;
  client_request_id: string;
  latest_k_event_id?: string | null;
  context_sequence?: number | null;
  context_contract?: string | null;
  context_complete?: boolean | null;
}

// The speaker labels explained to the model, on a line of its own before the
// transcript's last line. This program always speaks for its desktop build.
export function withDiarizationNote(transcript: string): string {
  if (transcript.trim() === '') return transcript;
  const lines = transcript.trimEnd().split('\n');
  lines.splice(lines.length - 1, 0, DIARIZATION_NOTE);
  return lines.join('\n');
}

export function coachStreamArgs(request: CoachRequest): Record<string, unknown> & { clientRequestId: string } {
  return {
    button: request.button,
    transcript: withDiarizationNote(request.transcript),
    userMode: request.user_mode,
    freeformText: request.freeform_text ?? null,
    sttLanguageHints: request.stt_language_hints ?? [],
    chatHistory: request.chat_history ?? null,
    smart: request.smart ?? false,
    imageB64: request.image_b64 ?? null,
    profileId: request.profile_id ?? null,
    diagnosticSessionId: request.diagnostic_session_id ?? null,
    clientRequestId: request.client_request_id,
    latestKEventId: request.latest_k_event_id ?? null,
    contextSequence: request.context_sequence ?? null,
    contextContract: request.context_contract ?? null,
    contextComplete: request.context_complete ?? null,
  };
}

// The answer's texts in order; fails with an error whose message is a coach
// code; ends quietly on abort, having asked the program to cancel.
export function streamCoachAnswer(request: CoachRequest, signal: AbortSignal): AsyncGenerator<string, void, undefined> {
  return coachStream(coachStreamArgs(request), signal);
}
