// The capture status as the overlay shows it: running or starting, one
// message with an optional action, and which issues the overlay recovers
// from by itself.

export interface CaptureStatus {
  running: boolean;
  mic_ok: boolean;
  loopback_ok: boolean;
  error: string | null;
  issue_code: string | null;
}

export const IDLE_STATUS: Readonly<CaptureStatus> = Object.freeze({
  running: false,
  mic_ok: false,
  loopback_ok: false,
  error: null,
  issue_code: null,
});

export function toCaptureStatus(value: unknown): CaptureStatus {
  const record = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  const text = (field: unknown) => (typeof field === 'string' && field !== '' ? field : null);
  return {
    running: record.running === true,
    mic_ok: record.mic_ok === true,
    loopback_ok: record.loopback_ok === true,
    error: text(record.error),
    issue_code: text(record.issue_code),
  };
}

export const RECOVERABLE_ISSUES: ReadonlySet<string> = new Set(['audio_overflow', 'mic_disconnected', 'loopback_disconnected', 'loopback_unavailable']);
export const DEVICE_ISSUES: ReadonlySet<string> = new Set(['mic_disconnected', 'loopback_disconnected', 'loopback_unavailable']);

export const isRecoverable = (status: CaptureStatus) => status.issue_code !== null && RECOVERABLE_ISSUES.has(status.issue_code);
export const isDeviceIssue = (status: CaptureStatus) => status.issue_code !== null && DEVICE_ISSUES.has(status.issue_code);
export const isPersistenceStop = (status: CaptureStatus) => !status.running && status.issue_code === 'stt_persistence_failed';

export const START_UNCONFIRMED = 'Захват не подтвердил запуск';
export const STOP_UNCONFIRMED = 'Захват не подтвердил остановку';
export const PERSISTENCE_MESSAGE =
  'Сохранение последних реплик не подтверждено. Встреча не завершена. Скопируйте нужный текст из этого окна.';
export const RESUME_FAILED = 'Не удалось продолжить запись.';

const ISSUE_MESSAGES: Readonly<Record<string, string>> = {
  stt_service_unavailable: 'Произошла ошибка. Распознавание приостановлено. Попробуйте ещё раз.',
  stt_persistence_failed: PERSISTENCE_MESSAGE,
  audio_overflow: 'Транскрипт не успевает обрабатывать звук. Последний фрагмент мог не сохраниться; запись остановлена.',
  mic_disconnected: 'Микрофон отключился. Перезапустите запись.',
  loopback_disconnected: 'Системный звук отключился. Перезапустите запись.',
  loopback_unavailable: 'Системный звук недоступен. Перезапустите звук.',
  duration_limit: 'Достигнут лимит длительности встречи.',
};

const WITHOUT_ACTION = new Set(['duration_limit', 'stt_persistence_failed']);

export type CaptureAction = 'restart_audio' | 'restart_recording';

export interface PresentedStatus {
  running: boolean;
  starting: boolean;
  error: string | null;
  action: CaptureAction | null;
  actionLabel: string | null;
}

export function presentCaptureStatus(status: CaptureStatus, pendingCapture: boolean | null, recoveryPending: boolean): PresentedStatus {
  const starting = recoveryPending || (pendingCapture === true && !status.running);
  const quiet = { running: status.running, starting, error: null, action: null, actionLabel: null };
  if (status.issue_code === 'stt_reconnecting' || recoveryPending) return quiet;
  if (status.running && (!status.mic_ok || !status.loopback_ok)) {
    const error = status.mic_ok
      ? 'Системный звук отключился. Микрофон и сохраненный транскрипт продолжают работать.'
      : 'Микрофон отключился. Системный звук и сохраненный транскрипт продолжают работать.';
    return { ...quiet, error, action: 'restart_audio', actionLabel: 'Перезапустить звук' };
  }
  let error: string | null = null;
  if (status.issue_code !== null) error = ISSUE_MESSAGES[status.issue_code] ?? RESUME_FAILED;
  // The loop's own confirmation failures name what went wrong.
  else if (status.error === START_UNCONFIRMED || status.error === STOP_UNCONFIRMED) error = status.error;
  else if (status.error !== null) error = RESUME_FAILED;
  if (error === null) return quiet;
  if (status.issue_code !== null && WITHOUT_ACTION.has(status.issue_code)) return { ...quiet, error };
  return { ...quiet, error, action: 'restart_recording', actionLabel: 'Перезапустить запись' };
}
