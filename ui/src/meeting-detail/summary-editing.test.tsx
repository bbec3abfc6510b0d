import { afterEach, describe, expect, it, vi } from 'vitest';
import { acting, mountStrict } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import type { ParsedSummary } from '../shared/meetings-api';
import { EditableText } from './EditableText';
import { SummaryPanel } from './SummaryPanel';

let unmount: (() => Promise<void>) | undefined;
afterEach(async () => {
  await unmount?.();
  unmount = undefined;
});

async function show(tree: React.ReactNode) {
  const view = await mountStrict(<LocalizationProvider forcedLocale="ru">{tree}</LocalizationProvider>);
  unmount = view.unmount;
}

const shown = () => document.querySelector<HTMLElement>('[data-editable]') as HTMLElement;
const field = () => document.querySelector<HTMLInputElement>('[data-editing]') as HTMLInputElement;
const key = (target: HTMLElement, name: string) => acting(() => target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true })));
const type = (text: string) =>
  acting(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
    setter?.call(field(), text);
    field().dispatchEvent(new Event('input', { bubbles: true }));
  });
const leave = () => acting(() => field().blur());

describe('editing a text in place', () => {
  it('starts on Enter or F2, saves the trimmed change on leaving, and gives the old text back when emptied or escaped', async () => {
    const onSave = vi.fn();
    await show(<EditableText value="Старое" label="Название встречи" onSave={onSave} />);
    await key(shown(), 'F2');
    await type('  Новое  ');
    await key(field(), 'Enter');
    expect(field()).toBeNull();
    expect(onSave).toHaveBeenCalledExactlyOnceWith('Новое');

    for (const [start, text] of [['Enter', '   '], ['F2', 'Старое ']] as const) {
      await key(shown(), start);
      await type(text);
      await leave();
    }
    await acting(() => shown().click());
    await type('Отменённое');
    await key(field(), 'Escape');
    expect(field()).toBeNull();
    expect(shown().textContent).toBe('Старое');
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it('does not start while disabled', async () => {
    await show(<EditableText value="Итог" label="Сводка" disabled onSave={() => {}} />);
    await acting(() => shown().click());
    await key(shown(), 'Enter');
    expect(field()).toBeNull();
  });
});

describe('the summary tab', () => {
  const panel = (summary: ParsedSummary | undefined, props: Partial<Parameters<typeof SummaryPanel>[0]> = {}) => (
    <SummaryPanel summary={summary} busy={false} finished fewWords={false} summaryError={false} onChange={() => {}} onRetry={() => {}} {...props} />
  );
  const text = () => document.body.textContent ?? '';

  it.each([
    ['a summary being made', { busy: true }, 'Сводка формируется'],
    ['too few words', { fewWords: true }, 'Сводки нет.'],
    ['a failed summary', {}, 'Не удалось подготовить сводку. Нажмите «Обновить», чтобы повторить.'],
  ])('shows %s', async (_name, props, expected) => {
    await show(panel(undefined, props));
    expect(text()).toContain(expected);
  });

  it('offers a new first summary only after a failure', async () => {
    const onRetry = vi.fn();
    await show(panel(undefined, { summaryError: true, onRetry }));
    const retry = [...document.querySelectorAll('button')].find((button) => button.textContent === 'Попробовать снова');
    await acting(() => retry?.click());
    expect(onRetry).toHaveBeenCalledTimes(1);
  });

  it('shows a task with its assignee after the trimmed text, and ticking it saves the whole summary', async () => {
    const onChange = vi.fn();
    const summary: ParsedSummary = {
      kind: 'classic',
      overview: '',
      highlights: [],
      discussed: [],
      decisions: [],
      open_questions: [],
      tasks: [{ text: 'Отправить письмо.', done: false, assignee: 'Анна' }],
    };
    await show(panel(summary, { onChange }));
    expect(document.querySelector('[data-summary-task] [data-editable]')?.textContent).toBe('Отправить письмо: Анна');
    const box = document.querySelector<HTMLInputElement>('input[aria-label="Задача: Отправить письмо."]') as HTMLInputElement;
    await acting(() => box.click());
    expect(onChange).toHaveBeenCalledWith({ ...summary, tasks: [{ text: 'Отправить письмо.', done: true, assignee: 'Анна' }] });
  });

  it('shows the template sections that have items and nothing editable', async () => {
    await show(panel({ kind: 'sections', sections: [{ title: 'Итоги', items: ['Бюджет принят'] }, { title: 'Пусто', items: [' '] }] }));
    expect(text()).toContain('Итоги');
    expect(text()).toContain('Бюджет принят');
    expect(text()).not.toContain('Пусто');
    expect(document.querySelector('[data-editable]')).toBeNull();
  });
});
