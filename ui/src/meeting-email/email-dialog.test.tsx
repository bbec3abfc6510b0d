import { act } from 'react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { button, click, flush, installFakeProgram, mountSignedIn, removeFakeProgram, type, useFakeTimers, type FakeProgram, type Mounted } from '../account/testing';
import { SECTION_MARKER } from './email-compose';
import { MeetingEmailDialog } from './MeetingEmailDialog';

vi.mock('../home/account-seam', () => ({ loadActivationAnalytics: () => Promise.resolve(null) }));
vi.mock('sonner', () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }), Toaster: () => null }));

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const TEXTS = { summary: 'Итоги:\n- первое', transcript: 'Я · 00:01\nПривет', chat: '' };

let program: FakeProgram;
let mounted: Mounted | undefined;
let closed: number;
let replies: Array<() => unknown>;

const sent = () =>
  program.argsOf('meetings_api_request').map((args) => args.body as { recipients: string[]; idempotency_key: string; sections: string[]; subject: string; composed_message: string; composed_html: string });
const entry = () => document.querySelector('input[placeholder="Добавить email"]') as HTMLInputElement;
const alertText = () => document.querySelector('[data-meeting-email-dialog] [role="alert"]')?.textContent ?? null;
const chips = () => [...document.querySelectorAll('ul[aria-label="Получатели"] li')].map((li) => li.firstChild?.textContent);
const editor = () => document.querySelector('[data-message-editor]') as HTMLElement;

async function mountDialog(props: Partial<Parameters<typeof MeetingEmailDialog>[0]> = {}) {
  mounted = await mountSignedIn(
    program,
    <MeetingEmailDialog meetingId={MEETING} accountEmail=" Me@Example.test " title="Планёрка" texts={TEXTS} onClose={() => (closed += 1)} {...props} />,
  );
}

async function send() {
  await click(button('Отправить'), 'the send button');
}

beforeEach(() => {
  useFakeTimers();
  closed = 0;
  replies = [];
  vi.mocked(toast).mockClear();
  program = installFakeProgram();
  program.on('meetings_api_request', () => {
    const next = replies.shift();
    if (next === undefined) throw new Error('no reply scripted');
    return next();
  });
});

afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  removeFakeProgram();
  vi.useRealTimers();
});

describe('the e-mail dialog', () => {
  it('opens with the account address, the summary and the subject', async () => {
    await mountDialog();
    expect(chips()).toEqual(['me@example.test']);
    expect((document.querySelector('input[maxlength="160"]') as HTMLInputElement).value).toBe('Итоги встречи: Планёрка');
    expect([...editor().querySelectorAll(`[${SECTION_MARKER}]`)].map((el) => el.getAttribute(SECTION_MARKER))).toEqual(['summary']);
    const chat = [...document.querySelectorAll('label')].find((label) => label.textContent?.startsWith('Чат'));
    expect(chat?.textContent).toBe('Чат (пусто)');
    expect(chat?.querySelector('input')?.disabled).toBe(true);
  });

  it('keeps an edit of the transcript when the summary is unticked', async () => {
    await mountDialog();
    const tick = (name: string) => [...document.querySelectorAll('label')].find((label) => label.textContent?.startsWith(name))?.querySelector('input') as HTMLInputElement;
    await click(tick('Транскрипт'));
    const transcript = editor().querySelector(`[${SECTION_MARKER}="transcript"]`) as HTMLElement;
    await act(async () => {
      transcript.append(Object.assign(document.createElement('p'), { textContent: 'правка' }));
      editor().dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(tick('Сводка'));
    expect(editor().querySelector(`[${SECTION_MARKER}="summary"]`)).toBeNull();
    expect(editor().querySelector(`[${SECTION_MARKER}="transcript"]`)?.textContent).toContain('правка');
  });

  it('adds recipients on Enter and refuses a word without an at sign', async () => {
    await mountDialog({ accountEmail: null });
    await type(entry(), 'a@x.ru, B@y.org');
    await act(async () => entry().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
    await flush();
    expect(chips()).toEqual(['a@x.ru', 'b@y.org']);
    await type(entry(), 'c@z.io word');
    await act(async () => entry().dispatchEvent(new KeyboardEvent('keydown', { key: ';', bubbles: true, cancelable: true })));
    await flush();
    expect(chips()).toEqual(['a@x.ru', 'b@y.org']);
    expect(alertText()).toBe('Проверьте email получателя');
    await click(button('Удалить a@x.ru'));
    expect(chips()).toEqual(['b@y.org']);
  });

  it('keeps the failed addresses of a partial send and sends them under a new key', async () => {
    await mountDialog();
    await type(entry(), 'b@x.ru c@x.ru');
    replies.push(() => ({ status: 'partial', failed_recipients: ['C@x.ru'] }), () => ({ status: 'sent' }));
    await send();
    expect(chips()).toEqual(['c@x.ru']);
    expect(alertText()).toBe('Не отправлено: c@x.ru. Остальным получателям письмо отправлено.');
    await send();
    const [first, second] = sent();
    expect(first?.recipients).toEqual(['me@example.test', 'b@x.ru', 'c@x.ru']);
    expect(first?.sections).toEqual(['summary']);
    expect(first?.composed_message).toBe('Здравствуйте!\n\nОтправляю материалы встречи.\n\nСводка\n\nИтоги:\n- первое');
    expect(second?.recipients).toEqual(['c@x.ru']);
    expect(second?.idempotency_key).not.toBe(first?.idempotency_key);
    expect(closed).toBe(1);
    expect(vi.mocked(toast)).toHaveBeenCalledWith('Письмо отправлено');
  });

  it.each([
    ['a partial send without addresses keeps the key', () => ({ status: 'partial' }), false, 'Часть писем не отправлена, но сервер не указал адреса. Повторите отправку позже.'],
    ['"HTTP 502" renews the key', () => Promise.reject('HTTP 502: bad gateway'), true, 'Письмо не отправлено. Попробуйте ещё раз.'],
    ['"email_delivery_failed" renews the key', () => Promise.reject('HTTP 500: {"detail":{"code":"email_delivery_failed"}}'), true, 'Письмо не отправлено. Попробуйте ещё раз.'],
    ['an uncertain delivery keeps the key', () => Promise.reject('HTTP 409: {"detail":{"code":"email_delivery_uncertain"}}'), false, 'Не удалось подтвердить отправку. Повторная отправка приостановлена, чтобы не отправить письмо дважды'],
    ['a time-out keeps the key', () => Promise.reject('timed out'), false, 'Письмо не отправлено. Попробуйте ещё раз.'],
  ])('%s', async (_, reply, renewed, text) => {
    await mountDialog();
    replies.push(reply, () => ({ status: 'sent' }));
    await send();
    expect(alertText()).toBe(text);
    expect(closed).toBe(0);
    await send();
    const [first, second] = sent();
    expect(second?.idempotency_key !== first?.idempotency_key).toBe(renewed);
    expect(second?.recipients).toEqual(first?.recipients);
  });

  it('refuses a message over 200 000 characters and sends nothing', async () => {
    await mountDialog({ texts: { ...TEXTS, summary: 'я'.repeat(200_001) } });
    await send();
    expect(alertText()).toBe('Сократите текст письма до 200 000 знаков');
    expect(sent()).toEqual([]);
  });

  it('cannot be closed while sending', async () => {
    let finish: (value: unknown) => void = () => {};
    replies.push(() => new Promise((resolve) => (finish = resolve)));
    await mountDialog();
    await send();
    expect(button('Отправляем…')?.disabled).toBe(true);
    expect(button('Отмена')?.disabled).toBe(true);
    await act(async () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    expect(closed).toBe(0);
    await act(async () => finish({ status: 'sent' }));
    await flush();
    expect(closed).toBe(1);
  });
});
