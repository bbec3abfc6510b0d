import { describe, expect, it } from 'vitest';
import { presentCaptureStatus } from './capture-status';
import { stopped as status } from './testing/fake-program';
const ok = { running: true, mic_ok: true, loopback_ok: true };

describe('presentCaptureStatus', () => {
  it.each([
    ['healthy', status(ok), null, null],
    ['idle', status({}), null, null],
    ['reconnecting', status({ issue_code: 'stt_reconnecting', error: 'x' }), null, null],
    ['system audio lost', status({ ...ok, loopback_ok: false }), 'Системный звук отключился. Микрофон и сохраненный транскрипт продолжают работать.', 'restart_audio'],
    ['microphone lost', status({ ...ok, mic_ok: false }), 'Микрофон отключился. Системный звук и сохраненный транскрипт продолжают работать.', 'restart_audio'],
    ['both lost', status({ ...ok, mic_ok: false, loopback_ok: false }), 'Микрофон отключился. Системный звук и сохраненный транскрипт продолжают работать.', 'restart_audio'],
    ['service', status({ issue_code: 'stt_service_unavailable' }), 'Произошла ошибка. Распознавание приостановлено. Попробуйте ещё раз.', 'restart_recording'],
    ['persistence', status({ issue_code: 'stt_persistence_failed' }), 'Сохранение последних реплик не подтверждено. Встреча не завершена. Скопируйте нужный текст из этого окна.', null],
    ['overflow', status({ issue_code: 'audio_overflow' }), 'Транскрипт не успевает обрабатывать звук. Последний фрагмент мог не сохраниться; запись остановлена.', 'restart_recording'],
    ['mic', status({ issue_code: 'mic_disconnected' }), 'Микрофон отключился. Перезапустите запись.', 'restart_recording'],
    ['loopback', status({ issue_code: 'loopback_disconnected' }), 'Системный звук отключился. Перезапустите запись.', 'restart_recording'],
    ['loopback unavailable', status({ issue_code: 'loopback_unavailable' }), 'Системный звук недоступен. Перезапустите звук.', 'restart_recording'],
    ['limit', status({ issue_code: 'duration_limit' }), 'Достигнут лимит длительности встречи.', null],
    ['unknown code', status({ issue_code: 'something_new' }), 'Не удалось продолжить запись.', 'restart_recording'],
    ['plain error', status({ error: 'boom' }), 'Не удалось продолжить запись.', 'restart_recording'],
    ['unconfirmed start', status({ error: 'Захват не подтвердил запуск' }), 'Захват не подтвердил запуск', 'restart_recording'],
  ])('%s', (_name, given, error, action) => {
    const shown = presentCaptureStatus(given, null, false);
    expect([shown.error, shown.action]).toEqual([error, action]);
    expect(shown.actionLabel).toBe(action === null ? null : action === 'restart_audio' ? 'Перезапустить звук' : 'Перезапустить запись');
  });

  it('shows only starting while recovery is pending or a start is awaited', () => {
    expect(presentCaptureStatus(status({ issue_code: 'mic_disconnected' }), null, true)).toEqual({
      running: false,
      starting: true,
      error: null,
      action: null,
      actionLabel: null,
    });
    expect(presentCaptureStatus(status({}), true, false).starting).toBe(true);
    expect(presentCaptureStatus(status(ok), true, false).starting).toBe(false);
  });
});
