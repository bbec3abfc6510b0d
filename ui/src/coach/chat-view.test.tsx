import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, StrictMode } from 'react';
import { acting, mountStrict } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { AnswerMarkdown } from '../shared/answer/AnswerMarkdown';
import { chatItemView, type ChatItemView } from './chat-items';
import { ChatPanel } from './ChatPanel';
import { CoachChatItem } from './CoachChatItem';
import { usePacedReveal } from './use-paced-reveal';
import type { CoachController, CoachSuggestion, CoachView } from './controller';

let unmount: (() => Promise<void>) | undefined;
afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const ru = (tree: React.ReactNode) => <LocalizationProvider forcedLocale="ru">{tree}</LocalizationProvider>;

async function show(tree: React.ReactNode) {
  const view = await mountStrict(ru(tree));
  unmount = view.unmount;
  return view;
}

const entry = (fields: Partial<CoachSuggestion> = {}): CoachSuggestion => ({
  id: 'e1',
  button: 'help',
  timestamp: 0,
  whenSec: 65,
  response: '',
  streaming: false,
  smart: false,
  ...fields,
});
const item = (fields: Partial<CoachSuggestion> = {}): ChatItemView => chatItemView(entry(fields), 0, (text) => text);
const shownText = () => document.querySelector('[data-answer-markdown]')?.textContent ?? '';
const buttons = () => [...document.querySelectorAll('button')];
const byLabel = (label: string) => buttons().find((button) => button.getAttribute('aria-label') === label || button.textContent?.endsWith(label));

// A controller stand-in whose view the test sets.
function fakeCoach(view: CoachView) {
  const listeners = new Set<() => void>();
  const coach = {
    view,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    snapshot: () => coach.view,
    runCoach: vi.fn(() => Promise.resolve()),
    cancel: vi.fn(),
    set(next: Partial<CoachView>) {
      coach.view = { ...coach.view, ...next };
      listeners.forEach((listener) => listener());
    },
  };
  return coach;
}

describe('paced reveal', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  });

  it.each([
    [3_000, 100],
    [30_000, 500],
  ])('a %s-character answer growing by a chunk is shown after %s ms', async (length, after) => {
    const body = 'a'.repeat(length);
    const tree = (text: string) => ru(<CoachChatItem item={item({ response: text, streaming: true })} isLast />);
    const view = await mountStrict(tree(body));
    unmount = view.unmount;
    await act(async () => view.root.render(<StrictMode>{tree(`${body} b`)}</StrictMode>));
    await act(async () => vi.advanceTimersByTimeAsync(after - 2));
    expect(shownText().endsWith(' b')).toBe(false);
    await act(async () => vi.advanceTimersByTimeAsync(2));
    expect(shownText().endsWith(' b')).toBe(true);
  });

  it('waits three times the last render when rendering is slow', async () => {
    function Probe({ body, renderMs }: { body: string; renderMs: number }) {
      return <p data-probe>{usePacedReveal(body, () => renderMs)}</p>;
    }
    const body = 'a'.repeat(3_000);
    const view = await mountStrict(<Probe body={body} renderMs={400} />);
    unmount = view.unmount;
    await act(async () => view.root.render(<StrictMode><Probe body={`${body} b`} renderMs={400} /></StrictMode>));
    await act(async () => vi.advanceTimersByTimeAsync(1_199));
    expect(document.querySelector('[data-probe]')?.textContent?.endsWith(' b')).toBe(false);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(document.querySelector('[data-probe]')?.textContent?.endsWith(' b')).toBe(true);
  });

  it('shows a replaced body at once', async () => {
    const tree = (text: string) => ru(<CoachChatItem item={item({ response: text, streaming: true })} isLast />);
    const view = await mountStrict(tree('first answer'));
    unmount = view.unmount;
    await act(async () => view.root.render(<StrictMode>{tree('other')}</StrictMode>));
    expect(shownText()).toBe('other');
  });
});

describe('CoachChatItem', () => {
  it('shows only the message of a failed request, and copying copies it', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await show(<CoachChatItem item={item({ response: 'partial **text**', error: 'Дождитесь завершения текущей подсказки.' })} isLast />);
    expect(shownText()).toBe('Дождитесь завершения текущей подсказки.');
    await acting(() => byLabel('Скопировать')?.click());
    expect(writeText).toHaveBeenCalledWith('Дождитесь завершения текущей подсказки.');
    expect(byLabel('Скопировано')).toBeDefined();
  });

  it('copies an answer without prompt tags and bold markers', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await show(<CoachChatItem item={item({ response: '**Итог:** да<summary_0123abcd> **' })} isLast />);
    await acting(() => byLabel('Скопировать')?.click());
    expect(writeText).toHaveBeenCalledWith('Итог: да ');
  });

  it.each([
    ['freeform', 'Что ответить?', true],
    ['help', 'typed along', false],
  ] as const)('a "%s" item with a question shows it: %s', async (button, question, shown) => {
    await show(<CoachChatItem item={item({ button, freeformText: question, response: 'ok' })} isLast />);
    expect(document.querySelector('[data-chat-query]')?.textContent ?? null).toBe(shown ? question : null);
    expect(document.querySelector('[data-when]')?.textContent).toBe('01:05');
  });

  it('shows the typing indicator while streaming without text, and the screenshot on hover', async () => {
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return 'blob:shot';
    });
    URL.revokeObjectURL = vi.fn();
    await show(<CoachChatItem item={item({ streaming: true, imageB64: 'QUJD' })} isLast />);
    expect(document.querySelector('[role="status"]')?.getAttribute('aria-label')).toBe('Ждём ответ');
    expect(document.querySelector('[data-pin-key="e1"]')).not.toBeNull();
    const camera = byLabel('Превью скриншота') as HTMLButtonElement;
    await acting(() => camera.dispatchEvent(new FocusEvent('focusin', { bubbles: true })));
    const image = document.querySelector<HTMLImageElement>('[data-screenshot-popup] img');
    expect(image?.getAttribute('src')).toBe('blob:shot');
    expect(image?.alt).toBe('Скриншот');
    expect(blobs[0]?.type).toBe('image/jpeg');
    expect(await blobs[0]?.text()).toBe('ABC');
    await acting(() => camera.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(document.querySelector('[data-screenshot-popup]')).toBeNull();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:shot');
  });
});

describe('AnswerMarkdown', () => {
  it('renders no image without alternative text, no link and no raw HTML', async () => {
    await show(<AnswerMarkdown text={'![](http://x/a.png) ![logo](http://x/b.png) [site](http://x) <img src=x onerror="alert(1)"> <a href="http://x">raw</a>'} />);
    const root = document.querySelector('[data-answer-markdown]') as HTMLElement;
    expect(root.querySelector('img')).toBeNull();
    expect(root.querySelector('a')).toBeNull();
    expect(root.querySelector('[data-answer-image-alt]')?.textContent).toBe('logo');
    expect(root.querySelector('[data-answer-link]')?.textContent).toBe('site');
  });

  it('renders a table in a scrollable wrapper, maths with KaTeX, prices as text and task boxes as marks', async () => {
    await show(<AnswerMarkdown text={'| a | b |\n|---|---|\n| 5 | 10 |\n\nArea $\\pi r^2$ here.\n\nIt costs $5 and $7.\n\n- [x] done\n- [ ] open'} />);
    const root = document.querySelector('[data-answer-markdown]') as HTMLElement;
    expect(root.querySelector('[data-answer-table] table')).not.toBeNull();
    expect(root.querySelectorAll('.katex')).toHaveLength(1);
    expect(root.textContent).toContain('It costs $5 and $7.');
    expect(root.textContent).toMatch(/☑ +done/);
    expect(root.textContent).toMatch(/☐ +open/);
  });

  it('wraps words in their own elements while revealing, but not code or maths', async () => {
    await show(<AnswerMarkdown text={'Two words `a b` and $x+y$'} reveal streaming />);
    const words = [...document.querySelectorAll('.answer-word')].map((word) => word.textContent);
    expect(words).toEqual(['Two', 'words', 'and']);
  });

  it('makes a paragraph of bold text alone a heading-like block', async () => {
    await show(<AnswerMarkdown text={'**Итог**\n\n## Шаги\n\nобычный **текст**'} />);
    expect([...document.querySelectorAll('[data-answer-heading]')].map((h) => h.textContent)).toEqual(['Итог', 'Шаги']);
  });
});

describe('ChatPanel', () => {
  const panel = (coach: ReturnType<typeof fakeCoach>, locked: boolean) => (
    <ChatPanel
      coach={coach as unknown as CoachController}
      active
      locked={locked}
      callStartMs={0}
      switches={{ smart: false, screenshots_master: true }}
      onToggle={vi.fn()}
    />
  );

  it('disables the buttons and the box while finishing, not while streaming', async () => {
    const coach = fakeCoach({ items: [entry({ streaming: true })], busy: true, activeAction: 'say' });
    const view = await mountStrict(ru(panel(coach, false)));
    unmount = view.unmount;
    const actions = () => [...document.querySelectorAll<HTMLButtonElement>('[data-coach-action]')];
    expect(actions().map((button) => button.disabled)).toEqual([false, false, false, false]);
    expect(actions().find((button) => button.dataset.coachAction === 'say')?.getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('textarea')?.disabled).toBe(false);
    await act(async () => view.root.render(<StrictMode>{ru(panel(coach, true))}</StrictMode>));
    expect(actions().every((button) => button.disabled)).toBe(true);
    expect(document.querySelector('textarea')?.disabled).toBe(true);
  });

  it('sends typed text with a button, and questions with Enter but not Shift+Enter or while composing', async () => {
    const coach = fakeCoach({ items: [], busy: false, activeAction: null });
    await show(panel(coach, false));
    expect(document.querySelector('[data-chat-empty]')?.textContent).toContain('Нажмите кнопку или задайте вопрос, и здесь появятся ответы.');
    const box = document.querySelector('textarea') as HTMLTextAreaElement;
    const type = async (text: string) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set;
      await acting(() => {
        setter?.call(box, text);
        box.dispatchEvent(new Event('input', { bubbles: true }));
      });
    };
    const key = (init: KeyboardEventInit) => acting(() => box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init })));
    await type('  контекст  ');
    await acting(() => (document.querySelector('[data-coach-action="help"]') as HTMLButtonElement).click());
    expect(coach.runCoach).toHaveBeenLastCalledWith('help', 'контекст');
    expect(box.value).toBe('');
    expect((byLabel('Отправить') as HTMLButtonElement).disabled).toBe(true);
    await type('вопрос');
    await key({ shiftKey: true });
    await key({ isComposing: true });
    await key({ keyCode: 229 } as KeyboardEventInit);
    expect(coach.runCoach).toHaveBeenCalledTimes(1);
    await key({});
    expect(coach.runCoach).toHaveBeenLastCalledWith('freeform', 'вопрос');
  });

  it('cancels once per running answer', async () => {
    const coach = fakeCoach({ items: [entry({ streaming: true })], busy: true, activeAction: 'help' });
    const cancelRef = { current: null as (() => void) | null };
    const tree = () => ru(
      <ChatPanel coach={coach as unknown as CoachController} active locked={false} callStartMs={0} switches={{ smart: false, screenshots_master: false }} onToggle={vi.fn()} cancelRef={cancelRef} />,
    );
    const view = await mountStrict(tree());
    unmount = view.unmount;
    cancelRef.current?.();
    cancelRef.current?.();
    expect(coach.cancel).toHaveBeenCalledTimes(1);
    await acting(() => coach.set({ busy: false }));
    await acting(() => coach.set({ busy: true }));
    cancelRef.current?.();
    expect(coach.cancel).toHaveBeenCalledTimes(2);
  });

  it('stops following when scrolled up while streaming and comes back with "Прокрутить вниз"', async () => {
    const coach = fakeCoach({ items: [entry({ streaming: true, response: 'text' })], busy: true, activeAction: 'help' });
    await show(panel(coach, false));
    const view = document.querySelector('[data-chat-panel] .overflow-y-auto') as HTMLDivElement;
    let scrollHeight = 1000;
    Object.defineProperty(view, 'scrollHeight', { get: () => scrollHeight, configurable: true });
    Object.defineProperty(view, 'clientHeight', { value: 200, configurable: true });
    view.scrollTo = vi.fn() as never;
    await acting(() => coach.set({ items: [entry({ streaming: true, response: 'more text' })] }));
    expect(view.scrollTop).toBe(1000);
    await acting(() => view.dispatchEvent(new WheelEvent('wheel', { deltaY: -50, bubbles: true })));
    view.scrollTop = 300;
    await acting(() => view.dispatchEvent(new Event('scroll', { bubbles: true })));
    scrollHeight = 1400;
    await acting(() => coach.set({ items: [entry({ streaming: true, response: 'more text and more' })] }));
    expect(view.scrollTop).toBe(300);
    const down = byLabel('Прокрутить вниз') as HTMLButtonElement;
    expect(down).toBeDefined();
    await acting(() => down.click());
    expect(view.scrollTo).toHaveBeenCalledWith({ top: 1400, behavior: 'smooth' });
    await acting(() => coach.set({ items: [entry({ streaming: true, response: 'more text and more and more' })] }));
    expect(view.scrollTop).toBe(1400);
  });

  it('pins a new answer to the top of the view with room below, until the user scrolls', async () => {
    const coach = fakeCoach({ items: [entry({ id: 'e1', response: 'old' })], busy: false, activeAction: null });
    await show(panel(coach, false));
    const view = document.querySelector('[data-chat-panel] .overflow-y-auto') as HTMLDivElement;
    Object.defineProperty(view, 'scrollHeight', { value: 2000, configurable: true });
    Object.defineProperty(view, 'clientHeight', { value: 400, configurable: true });
    view.scrollTo = vi.fn() as never;
    let itemHeight = 150;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const pinned = this.dataset.pinKey === 'e2';
      const top = pinned ? 700 - view.scrollTop : 0;
      const height = pinned ? itemHeight : 0;
      return { top, bottom: top + height, height, left: 0, right: 500, width: 500, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    await acting(() => coach.set({ items: [entry({ id: 'e1', response: 'old' }), entry({ id: 'e2', streaming: true })] }));
    expect(view.scrollTo).toHaveBeenCalledWith({ top: 700, behavior: 'smooth' });
    const spacer = document.querySelector<HTMLElement>('[data-pin-spacer]');
    expect(spacer?.style.minHeight).toBe('250px');
    // The answer grows: the item stays at the top, the room below shrinks.
    view.scrollTop = 700;
    itemHeight = 300;
    await acting(() => coach.set({ items: [entry({ id: 'e1', response: 'old' }), entry({ id: 'e2', streaming: true, response: 'long answer' })] }));
    expect(view.scrollTop).toBe(700);
    expect(spacer?.style.minHeight).toBe('100px');
    // The user's own scrolling ends the pin; nothing pulls the view back.
    await acting(() => view.dispatchEvent(new WheelEvent('wheel', { deltaY: -50, bubbles: true })));
    view.scrollTop = 200;
    await acting(() => coach.set({ items: [entry({ id: 'e1', response: 'old' }), entry({ id: 'e2', streaming: true, response: 'long answer, longer' })] }));
    expect(view.scrollTop).toBe(200);
  });
});
