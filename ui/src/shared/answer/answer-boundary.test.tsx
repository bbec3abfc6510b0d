// An answer whose rendering fails shows as plain text in its place; the page
// around it stays, and the next text renders normally again.
import { act, StrictMode } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { mountStrict } from '../../home/testing/render';
import { AnswerMarkdown } from './AnswerMarkdown';

vi.mock('react-markdown', () => ({
  default: ({ children }: { children: string }) => {
    if (children.includes('boom')) throw new RangeError('Maximum call stack size exceeded');
    return <p data-rendered>{children}</p>;
  },
}));

afterEach(() => {
  vi.restoreAllMocks();
});

it('shows a failed answer as plain text and renders the next one', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const page = (text: string) => (
    <main data-page>
      <h1>Чат</h1>
      <AnswerMarkdown text={text} />
    </main>
  );
  const view = await mountStrict(page('boom **loud**<task_0a1b2c3d>'));
  expect(document.querySelector('[data-page] h1')?.textContent).toBe('Чат');
  expect(document.querySelector('[data-answer-markdown]')?.textContent).toBe('boom **loud**');
  expect(document.querySelector('[data-rendered]')).toBeNull();
  expect(warn).toHaveBeenCalledWith('[answer] shown as plain text, the renderer failed:', expect.any(RangeError));
  await act(async () => view.root.render(<StrictMode>{page('fine')}</StrictMode>));
  expect(document.querySelector('[data-rendered]')?.textContent).toBe('fine');
  await view.unmount();
});
