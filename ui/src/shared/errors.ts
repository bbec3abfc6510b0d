// Texts for the user made from errors. Views never show a raw error text:
// known failures become sentences, everything else the fallback.

export type Translate = (text: string) => string;

export const DEFAULT_FALLBACK = 'Произошла ошибка';
export const REFERENCE_CODE = 'Код обращения';

const identity: Translate = (text) => text;

const START_FAILED = /^MEETING_START_FAILED:(mic_disconnected|loopback_disconnected|loopback_unavailable|stt_reconnecting|stt_persistence_failed|audio_overflow|duration_limit|startup_timeout|overlay_unavailable)$/;

const START_SENTENCES: Record<string, string> = {
  mic_disconnected: 'Микрофон отключился. Перезапустите запись.',
  loopback_disconnected: 'Системный звук недоступен. Перезапустите звук.',
  loopback_unavailable: 'Системный звук недоступен. Перезапустите звук.',
};
const START_OTHER = 'Не удалось подготовить запись. Повторите попытку.';

const HTTP_JSON = /^HTTP \d+:\s*(\{[\s\S]*\})\s*$/;

const HTTP_CODE_SENTENCES: Record<string, string> = {
  meeting_already_active: 'Встреча уже запущена.',
  auth_required: 'Войдите в аккаунт и повторите попытку.',
  email_delivery_uncertain:
    'Не удалось подтвердить отправку. Повторная отправка приостановлена, чтобы не отправить письмо дважды',
};

// The text an error carries: a text itself, an Error's message, or a record's
// non-empty message field.
export function errorMessage(error: unknown): string | undefined {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return undefined;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function userErrorText(error: unknown, fallback: string = DEFAULT_FALLBACK, t: Translate = identity): string {
  const text = errorMessage(error);
  if (text === undefined) return fallback;

  const start = START_FAILED.exec(text);
  if (start) {
    const code = start[1] ?? '';
    return `${t(START_SENTENCES[code] ?? START_OTHER)} ${t(REFERENCE_CODE)}: start_${code}`;
  }

  const http = HTTP_JSON.exec(text);
  if (http) {
    let body: unknown;
    try {
      body = JSON.parse(http[1] ?? '');
    } catch {
      return fallback;
    }
    if (!isRecord(body)) return fallback;
    const detail = body.detail;
    const code = typeof body.code === 'string' ? body.code : isRecord(detail) && typeof detail.code === 'string' ? detail.code : undefined;
    const sentence = code === undefined ? undefined : HTTP_CODE_SENTENCES[code];
    if (sentence !== undefined) return t(sentence);
    if (typeof body.request_id === 'string') return `${fallback} ${t(REFERENCE_CODE)}: ${body.request_id}`;
    return fallback;
  }
  return fallback;
}

// The status of an "HTTP nnn: …" error, else undefined.
export function httpStatusOf(error: unknown): number | undefined {
  const text = errorMessage(error);
  if (text === undefined) return undefined;
  const match = /^HTTP (\d{3}):/.exec(text);
  return match ? Number(match[1]) : undefined;
}
