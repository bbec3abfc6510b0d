import { act, useState } from 'react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  button,
  click,
  flush,
  hasText,
  installFakeProgram,
  mountSignedIn,
  removeFakeProgram,
  useFakeTimers,
  until,
  type FakeProgram,
  type Mounted,
} from '../account/testing';
import { deferred } from '../settings/testing/fake-bridge';
import type { ChatTurn } from '../shared/meetings-api';
import { MeetingAskDialog } from './MeetingAskDialog';

vi.mock('../home/account-seam', () => ({ loadActivationAnalytics: () => Promise.resolve(null) }));
vi.mock('sonner', () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }), Toaster: () => null }));

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const context = { version: 'full-v1', mode: 'full', complete: true, snapshot_sha256: 'b'.repeat(64) };
const EARLIER: ChatTurn = { id: 7, meeting_id: MEETING, ts_ms: Date.UTC(2025, 0, 1, 9, 5), button: 'freeform', question: 'Кто ведёт?', response: 'Анна.' };
const HELP: ChatTurn = { id: 8, meeting_id: MEETING, ts_ms: Date.UTC(2025, 0, 1, 9, 6), button: 'help', question: null, response: 'Совет' };

let program: FakeProgram;
let mounted: Mounted | undefined;
let added: ChatTurn[];
let setOpen: (open: boolean) => void = () => {};

// The view passes a question typed in its composer for one opening.
function Host({ question }: { question?: string }) {
  const [open, setOpenState] = useState(true);
  const [initialQuestion, setInitialQuestion] = useState(question);
  const [turns, setTurns] = useState<ChatTurn[]>([EARLIER, HELP]);
  setOpen = setOpenState;
  return (
    <MeetingAskDialog
      open={open}
      meetingId={MEETING}
      turns={turns}
      baseTs={Date.UTC(2025, 0, 1, 9, 0)}
      initialQuestion={initialQuestion}
      onTurnAdded={(turn) => {
        added.push(turn);
        setTurns((all) => [...all, turn]);
      }}
      onClose={() => {
        setOpenState(false);
        setInitialQuestion(undefined);
      }}
    />
  );
}

const dialog = () => document.querySelector('[data-meeting-ask-dialog]');
const questions = () => [...document.querySelectorAll('[data-ask-message="question"] > p:first-child')].map((el) => el.textContent);
const answers = () => [...document.querySelectorAll('[data-ask-message="answer"] [data-answer-sources], [data-ask-message="answer"] > div')].map((el) => el.textContent);
const textarea = () => document.querySelector('[data-meeting-ask-dialog] textarea') as HTMLTextAreaElement;

async function typeQuestion(text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set;
  await act(async () => {
    setter?.call(textarea(), text);
    textarea().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await flush();
}

async function pressEnter() {
  await act(async () => textarea().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
  await flush();
}

async function pick(files: File[]) {
  const input = document.querySelector('[data-meeting-ask-dialog] input[type="file"]') as HTMLInputElement;
  Object.defineProperty(input, 'files', { configurable: true, value: files });
  await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
  await flush();
}

const labelled = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((element) => element.textContent?.endsWith(text));
const chosenChips = () => [...document.querySelectorAll('[aria-label="Выбранные вложения"] li')];

beforeEach(() => {
  useFakeTimers();
  added = [];
  window.localStorage.clear();
  vi.mocked(toast).mockClear();
  program = installFakeProgram();
  program.on('get_quick_settings', () => null);
  URL.createObjectURL = vi.fn(() => 'blob:preview');
  URL.revokeObjectURL = vi.fn();
});

afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  removeFakeProgram();
  vi.useRealTimers();
});

describe('the question dialog', () => {
  it('opens with the earlier free questions, asks, and hands the answer to the chat once', async () => {
    program.on('meetings_api_request', ({ path, body }) => {
      expect(path).toBe(`/api/meetings/${MEETING}/ask/full-context`);
      return { id: 12, answer: `**Ответ** на «${(body as { question: string }).question}»`, asked_at: '2025-01-01T09:30:00Z', context, sources: [{ id: 1, ts_ms: Date.UTC(2025, 0, 1, 9, 1, 5), text: 'план', channel: 'M' }] };
    });
    mounted = await mountSignedIn(program, <Host />);
    expect(questions()).toEqual(['Кто ведёт?']);
    expect(document.querySelector('[data-ask-message="answer"]')?.textContent).toContain('Анна.');
    await typeQuestion('  Какие сроки?  ');
    await pressEnter();
    await until(() => added.length > 0, 'the answer');
    expect(questions()).toEqual(['Кто ведёт?', 'Какие сроки?']);
    expect(added).toEqual([
      expect.objectContaining({ id: 12, meeting_id: MEETING, button: 'freeform', question: 'Какие сроки?', ts_ms: Date.parse('2025-01-01T09:30:00Z') }),
    ]);
    expect(answers().join('|')).toContain('Ответ на «Какие сроки?»');
    expect(answers().join('|')).toContain('01:05 · Я: «план»');
    expect(textarea().value).toBe('');
    expect(document.querySelectorAll('[data-ask-message]')).toHaveLength(4);
  });

  it('copies the conversation', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    mounted = await mountSignedIn(program, <Host />);
    await click(labelled('Копировать'), 'the copy button');
    expect(writeText).toHaveBeenCalledWith('Вопрос: Кто ведёт?\n\nОтвет: Анна.');
    expect(vi.mocked(toast)).toHaveBeenCalledWith('Переписка скопирована');
    expect(labelled('Скопировано')).toBeDefined();
  });

  it('after a close during an ask shows the late answer only in the chat', async () => {
    const reply = deferred<unknown>();
    program.on('meetings_api_request', () => reply.promise);
    mounted = await mountSignedIn(program, <Host question="Итоги?" />);
    await flush();
    expect(questions()).toEqual(['Кто ведёт?', 'Итоги?']);
    expect(hasText('Ждём ответ')).toBe(true);
    await click(button('Закрыть'), 'the close button');
    expect(dialog()).toBeNull();
    await act(async () => setOpen(true));
    await flush();
    // The question waits in the input again.
    expect(questions()).toEqual(['Кто ведёт?']);
    expect(textarea().value).toBe('Итоги?');
    expect(program.argsOf('meetings_api_request')).toHaveLength(1);
    await act(async () => reply.resolve({ id: 30, answer: 'Поздно', context }));
    await until(() => added.length > 0, 'the late answer');
    expect(added.map((turn) => turn.id)).toEqual([30]);
    // It went to the chat, not into this opening of the dialog.
    expect(hasText('Поздно', dialog() as HTMLElement)).toBe(false);
    expect(textarea().value).toBe('Итоги?');
    expect(hasText('Ждём ответ')).toBe(false);
    // The next opening starts from the meeting's turns, the late one among them.
    await act(async () => setOpen(false));
    await act(async () => setOpen(true));
    await flush();
    expect(questions()).toEqual(['Кто ведёт?', 'Итоги?']);
  });

  it('puts the question back and shows the error when the ask fails', async () => {
    program.on('meetings_api_request', () => {
      throw 'HTTP 403: {"detail":"nope"}';
    });
    mounted = await mountSignedIn(program, <Host />);
    await typeQuestion('Почему?');
    await click(button('Отправить вопрос'), 'the ask button');
    await until(() => document.querySelector('[role="alert"]'), 'the error');
    expect(questions()).toEqual(['Кто ведёт?']);
    expect(textarea().value).toBe('Почему?');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Не удалось получить ответ');
  });

  it('adds five of seven picked files with one notice and marks the file a refusal names', async () => {
    mounted = await mountSignedIn(program, <Host />);
    await pick(Array.from({ length: 7 }, (_, n) => new File([`text ${n}`], `f${n}.txt`, { type: 'text/plain' })));
    expect(chosenChips()).toHaveLength(5);
    expect(vi.mocked(toast).mock.calls).toEqual([['Можно прикрепить не больше 5 файлов']]);
    expect(button('Прикрепить файлы')?.disabled).toBe(true);
    await click(button('Убрать f4.txt'), 'the remove button');
    await click(button('Убрать f3.txt'), 'the remove button');
    await click(button('Убрать f2.txt'), 'the remove button');
    program.on('meeting_ask_with_attachments', (args) => {
      expect((args.files as Array<{ name: string; dataBase64: string }>).map((f) => [f.name, atob(f.dataBase64)])).toEqual([
        ['f0.txt', 'text 0'],
        ['f1.txt', 'text 1'],
      ]);
      throw 'HTTP 422: {"detail":{"attachment":"f1.txt","code":"attachment_unreadable"}}';
    });
    await typeQuestion('Что в файлах?');
    await pressEnter();
    await until(() => document.querySelector('[role="alert"]'), 'the refusal');
    const chips = chosenChips();
    expect(chips.map((chip) => chip.hasAttribute('data-file-error'))).toEqual([false, true]);
    expect(chips[1]?.textContent).toContain('Нужно исправить файл');
    expect(chips[0]?.textContent).toMatch(/6\sБ/);
  });

  it('releases the previews of sent files after a successful ask', async () => {
    program.on('meeting_ask_with_attachments', () => ({ id: 40, answer: 'Вижу картинку', context }));
    mounted = await mountSignedIn(program, <Host />);
    await pick([new File(['png'], 'a.png', { type: 'image/png' })]);
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1);
    await typeQuestion('Что там?');
    await pressEnter();
    await until(() => added.length > 0, 'the answer');
    expect(chosenChips()).toHaveLength(0);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:preview');
    expect(added.map((turn) => turn.id)).toEqual([40]);
  });

  it('opens an attachment of an earlier question and closes only the viewer on Escape', async () => {
    const withFile = { ...EARLIER, attachments: [{ id: 'att-1', file_name: 'plan.txt', media_type: 'text/plain', size_bytes: 2048 }] };
    program.on('meeting_attachment_text', ({ attachmentId }) => ({ text: `текст ${String(attachmentId)}` }));
    mounted = await mountSignedIn(
      program,
      <MeetingAskDialog open meetingId={MEETING} turns={[withFile]} baseTs={null} onTurnAdded={() => {}} onClose={() => {}} />,
    );
    const chip = document.querySelector<HTMLButtonElement>('[data-attachment-chips] button') ?? undefined;
    expect(chip?.textContent).toMatch(/^descriptionplan\.txt2\s(kB|кБ)$/);
    await click(chip, 'the attachment chip');
    await until(() => document.querySelector('[data-attachment-viewer] pre'), 'the extracted text');
    expect(document.querySelector('[data-attachment-viewer]')?.textContent).toBe('текст att-1');
    await act(async () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    await flush();
    expect(document.querySelector('[data-attachment-viewer]')).toBeNull();
    expect(dialog()).not.toBeNull();
  });
});
