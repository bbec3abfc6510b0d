import { describe, expect, it } from 'vitest';
import { httpStatusOf, userErrorText } from './errors';

const FALLBACK = 'Произошла ошибка';

describe('userErrorText', () => {
  it.each<[string, unknown, string]>([
    ['mic lost', 'MEETING_START_FAILED:mic_disconnected', 'Микрофон отключился. Перезапустите запись. Код обращения: start_mic_disconnected'],
    ['loopback unavailable', 'MEETING_START_FAILED:loopback_unavailable', 'Системный звук недоступен. Перезапустите звук. Код обращения: start_loopback_unavailable'],
    ['loopback lost', new Error('MEETING_START_FAILED:loopback_disconnected'), 'Системный звук недоступен. Перезапустите звук. Код обращения: start_loopback_disconnected'],
    ['other start code', 'MEETING_START_FAILED:startup_timeout', 'Не удалось подготовить запись. Повторите попытку. Код обращения: start_startup_timeout'],
    ['start code with a trailing space', 'MEETING_START_FAILED:mic_disconnected ', FALLBACK],
    ['unknown start code', 'MEETING_START_FAILED:mic_exploded', FALLBACK],
    ['409 code', 'HTTP 409: {"code":"meeting_already_active"}', 'Встреча уже запущена.'],
    ['code inside detail', 'HTTP 401:  { "detail": { "code": "auth_required" } } ', 'Войдите в аккаунт и повторите попытку.'],
    ['mail code', { message: 'HTTP 409: {"code":"email_delivery_uncertain"}' }, 'Не удалось подтвердить отправку. Повторная отправка приостановлена, чтобы не отправить письмо дважды'],
    ['request id only', 'HTTP 500: {"request_id":"req-42"}', `${FALLBACK} Код обращения: req-42`],
    ['unknown code with a request id', 'HTTP 500: {"code":"x","request_id":"r1"}', `${FALLBACK} Код обращения: r1`],
    ['body not JSON', 'HTTP 502: <html>Bad gateway</html>', FALLBACK],
    ['broken JSON', 'HTTP 500: {"code":', FALLBACK],
    ['JSON without anything known', 'HTTP 500: {"error":"x"}', FALLBACK],
    ['any other text', 'connection refused', FALLBACK],
    ['a number', 42, FALLBACK],
    ['nothing', undefined, FALLBACK],
    ['a record with an empty message', { message: '' }, FALLBACK],
  ])('%s', (_name, error, expected) => {
    expect(userErrorText(error)).toBe(expected);
  });

  it('uses the fallback given and translates its phrases', () => {
    const t = (text: string) => `<${text}>`;
    expect(userErrorText('HTTP 409: {"code":"meeting_already_active"}', 'Не вышло', t)).toBe('<Встреча уже запущена.>');
    expect(userErrorText('HTTP 500: {"request_id":"r"}', 'Не вышло', t)).toBe('Не вышло <Код обращения>: r');
    expect(userErrorText('MEETING_START_FAILED:audio_overflow', 'Не вышло', t)).toBe(
      '<Не удалось подготовить запись. Повторите попытку.> <Код обращения>: start_audio_overflow',
    );
    expect(userErrorText('boom', 'Не вышло', t)).toBe('Не вышло');
  });
});

describe('httpStatusOf', () => {
  it.each<[unknown, number | undefined]>([
    ['HTTP 404: not found', 404],
    [new Error('HTTP 503: {}'), 503],
    [{ message: 'HTTP 401:' }, 401],
    ['HTTP 40: short', undefined],
    ['HTTP 4040: long', undefined],
    ['http 404: lower case', undefined],
    ['error HTTP 500: later', undefined],
    [null, undefined],
  ])('%s gives %s', (error, expected) => {
    expect(httpStatusOf(error)).toBe(expected);
  });
});
