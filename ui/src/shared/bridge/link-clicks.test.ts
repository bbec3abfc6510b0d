// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { installLinkClickHandlers } from './link-clicks';

function page(html: string) {
  document.body.innerHTML = html;
  const send = vi.fn(() => Promise.resolve(null));
  const doc = document.implementation.createHTMLDocument('t');
  doc.body.innerHTML = html;
  installLinkClickHandlers(doc, send);
  const click = (init: MouseEventInit = {}) => {
    const link = doc.querySelector('a')!;
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
    link.dispatchEvent(event);
    return event;
  };
  return { send, click };
}

describe('external link clicks', () => {
  it('sends a _blank web link through shell open only', () => {
    const { send, click } = page('<a href="https://example.test/x" target="_blank">x</a>');
    const event = click();
    expect(event.defaultPrevented).toBe(true);
    expect(send).toHaveBeenCalledTimes(1);
    expect(send).toHaveBeenCalledWith('plugin:shell|open', { path: 'https://example.test/x' });
  });

  it('opens a plain link clicked with Ctrl or Shift through the opener', () => {
    for (const init of [{ ctrlKey: true }, { shiftKey: true }]) {
      const { send, click } = page('<a href="mailto:a@example.test">m</a>');
      expect(click(init).defaultPrevented).toBe(true);
      expect(send).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'mailto:a@example.test' });
    }
  });

  it('leaves other clicks to the page', () => {
    const cases: [string, MouseEventInit][] = [
      ['<a href="https://example.test/">plain</a>', {}],
      ['<a href="https://example.test/" target="_blank">meta</a>', { metaKey: true, ctrlKey: true }],
      ['<a href="file:///etc/passwd" target="_blank">file</a>', {}],
      ['<a href="javascript:void(0)" target="_blank">js</a>', {}],
      ['<a href="https://example.test/">middle</a>', { button: 1, ctrlKey: true }],
    ];
    for (const [html, init] of cases) {
      const { send, click } = page(html);
      const event = click(init);
      if (html.includes('meta')) {
        // The shell-open script still takes a _blank link; the opener does not add a second open.
        expect(send).toHaveBeenCalledTimes(1);
        continue;
      }
      expect(event.defaultPrevented, html).toBe(false);
      expect(send, html).not.toHaveBeenCalled();
    }
  });
});
