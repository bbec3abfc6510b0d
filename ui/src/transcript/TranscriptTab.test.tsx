import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, StrictMode } from 'react';
import { acting, mountStrict, waitFor } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { OverlayTabs } from './OverlayTabs';
import { copyTextOf, formatLineTime, textParts } from './shown-lines';
import type { ShownLine } from './timeline';
import { TranscriptTab } from './TranscriptTab';

const line = (n: number, fields: Partial<ShownLine> = {}): ShownLine => ({
  id: `M:s:${n}`,
  channel: 'M',
  text: `line ${n}`,
  confirmedText: `line ${n}`,
  partial: false,
  draft: false,
  seq: n,
  atMs: n * 1000,
  recordingMs: n * 1000,
  ...fields,
});

let unmount: (() => Promise<void>) | undefined;
afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  vi.restoreAllMocks();
});

async function show(lines: ShownLine[]) {
  const view = await mountStrict(
    <LocalizationProvider forcedLocale="ru">
      <TranscriptTab lines={lines} />
    </LocalizationProvider>,
  );
  unmount = view.unmount;
  return view;
}

const items = () => [...document.querySelectorAll('[data-line-id]')];
const viewport = () => document.querySelector<HTMLDivElement>('[data-transcript-view]') as HTMLDivElement;

describe('line helpers', () => {
  it.each([
    [0, '00:00'],
    [59_999, '00:59'],
    [3_600_000, '1:00:00'],
    [-5, '00:00'],
    [Number.NaN, '00:00'],
  ])('formats %s ms as %s', (ms, text) => {
    expect(formatLineTime(ms)).toBe(text);
  });

  it('copies drafts and partials with the draft label and splits the provisional rest', () => {
    expect(copyTextOf(line(1), 'Черновик')).toBe('line 1');
    expect(copyTextOf(line(1, { partial: true }), 'Черновик')).toBe('Черновик: line 1');
    expect(textParts({ text: 'Hello wor', confirmedText: 'Hello ', partial: true })).toEqual({ confirmed: 'Hello ', provisional: 'wor' });
    expect(textParts({ text: 'maybe', confirmedText: '', partial: true })).toEqual({ confirmed: '', provisional: 'maybe' });
  });
});

describe('TranscriptTab', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it('shows the empty text without lines', async () => {
    await show([]);
    expect(viewport().textContent).toBe('Начните разговор, и здесь появитсяживой транскрипт.');
  });

  it('labels lines, marks drafts, keeps token text plain and copies', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await show([
      line(1, { text: '<b>bold</b>', confirmedText: '<b>bold</b>' }),
      line(2, { id: 'K:s:2', channel: 'K', speaker: '3', draft: true, partial: true, confirmedText: '' }),
    ]);
    const [mine, theirs] = items();
    expect(mine?.textContent).toContain('Я · 00:01');
    expect(mine?.querySelector('p')?.textContent).toBe('<b>bold</b>');
    expect(mine?.querySelector('b')).toBeNull();
    expect(theirs?.textContent).toContain('Собеседник 3 · 00:02');
    expect(theirs?.querySelector('[data-draft]')).not.toBeNull();
    const copy = [...(theirs?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Скопировать');
    await acting(() => copy?.click());
    expect(writeText).toHaveBeenCalledWith(expect.stringMatching(/: line 2$/));
    await waitFor(() => theirs?.textContent?.includes('Скопировано'), 'the copied mark');
  });

  it('renders the last 120 lines, and 120 more above once released and scrolled near the top', async () => {
    await show(Array.from({ length: 300 }, (_, n) => line(n)));
    expect(items()).toHaveLength(120);
    expect(items()[0]?.getAttribute('data-line-id')).toBe('M:s:180');
    const view = viewport();
    Object.defineProperty(view, 'scrollHeight', { value: 5000, configurable: true });
    Object.defineProperty(view, 'clientHeight', { value: 200, configurable: true });
    await acting(() => view.dispatchEvent(new WheelEvent('wheel', { deltaY: -40, bubbles: true })));
    view.scrollTop = 100;
    await acting(() => view.dispatchEvent(new Event('scroll', { bubbles: true })));
    expect(items()).toHaveLength(240);
    const down = [...document.querySelectorAll('button')].find((b) => b.textContent?.endsWith('Прокрутить вниз'));
    expect(down).toBeDefined();
    view.scrollTo = vi.fn() as never;
    await acting(() => down?.click());
    expect(view.scrollTo).toHaveBeenCalledWith({ top: 5000, behavior: 'smooth' });
    expect([...document.querySelectorAll('button')].some((b) => b.textContent?.endsWith('Прокрутить вниз'))).toBe(false);
    // 300 lines rendered twice: slow on a busy machine.
  }, 30_000);

  it.each([
    ['PageUp', 0],
    ['ArrowUp', 0],
    ['Home', 0],
    ['a letter', 1000],
  ])('a new line after %s leaves the view at %s', async (key, top) => {
    const tree = (count: number) => (
      <LocalizationProvider forcedLocale="ru">
        <TranscriptTab lines={Array.from({ length: count }, (_, n) => line(n))} />
      </LocalizationProvider>
    );
    const view = await mountStrict(tree(10));
    unmount = view.unmount;
    const scroller = viewport();
    Object.defineProperty(scroller, 'scrollHeight', { value: 1000, configurable: true });
    Object.defineProperty(scroller, 'clientHeight', { value: 200, configurable: true });
    Object.defineProperty(scroller, 'scrollTop', { value: 0, writable: true, configurable: true });
    await acting(() => scroller.dispatchEvent(new KeyboardEvent('keydown', { key: key === 'a letter' ? 'a' : key, bubbles: true })));
    scroller.scrollTop = 0;
    await act(async () => view.root.render(<StrictMode>{tree(11)}</StrictMode>));
    expect(scroller.scrollTop).toBe(top);
  });
});

describe('OverlayTabs', () => {
  it('cycles with the arrows, jumps with Home and End and focuses the chosen tab', async () => {
    const view = await mountStrict(
      <LocalizationProvider forcedLocale="ru">
        <OverlayTabs panels={{ chat: <p>chat</p>, transcript: <p>transcript</p> }} />
      </LocalizationProvider>,
    );
    unmount = view.unmount;
    const list = document.querySelector('[role="tablist"]') as HTMLElement;
    expect(list.getAttribute('aria-label')).toBe('Разделы оверлея');
    const selected = () => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent;
    expect(selected()).toBe('Транскрипт');
    for (const [key, tab] of [['ArrowRight', 'Чат'], ['ArrowLeft', 'Транскрипт'], ['Home', 'Чат'], ['End', 'Транскрипт']] as const) {
      await act(async () => list.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
      expect(selected()).toBe(tab);
      expect(document.activeElement?.textContent).toBe(tab);
    }
  });
});
