import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalizationProvider } from '../../shared/LocalizationProvider';
import { withDefaults } from '../../shared/quick-settings';
import {
  click,
  deferred,
  installFakeBridge,
  pressKey,
  removeFakeBridge,
  render,
  settle,
  waitFor,
  type FakeBridge,
  type Rendered,
} from '../../settings/testing/fake-bridge';
import { MeetingPrompt } from './MeetingPrompt';
import { parsePromptQuery } from './prompt-query';

let bridge: FakeBridge;
let view: Rendered | undefined;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('get_quick_settings', () => withDefaults({ ui_locale: 'en' }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  removeFakeBridge();
  vi.restoreAllMocks();
});

async function open(search: string): Promise<HTMLElement> {
  view = render(
    <LocalizationProvider>
      <MeetingPrompt query={parsePromptQuery(search)} dark={false} />
    </LocalizationProvider>,
  );
  return waitFor(() => view?.container.querySelector<HTMLElement>('[role="dialog"]'), 'the prompt');
}

const action = () => document.querySelector<HTMLButtonElement>('[data-testid="meeting-prompt-action"]');
const commands = () => bridge.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:') && cmd !== 'get_quick_settings');

describe('meeting prompt', () => {
  it('accepts once while busy, and a failure turns into the error state with a retry', async () => {
    const reply = deferred<unknown>();
    bridge.on('accept_meeting_prompt', () => reply.promise);
    const dialog = await open('?theme=light');
    await waitFor(() => dialog.textContent?.includes('It looks like a meeting has started'), 'the title');
    await click(action());
    expect(action()?.disabled).toBe(true);
    expect(action()?.textContent).toContain('Turning on');
    await click(action());
    await pressKey('Escape', window);
    expect(commands()).toEqual(['accept_meeting_prompt']);

    reply.reject('meeting start is not available');
    await settle();
    expect(dialog.textContent).toContain('Could not turn on the assistant');
    expect(dialog.querySelector('[role="alert"]')).not.toBeNull();
    expect(action()?.textContent).toContain('Try again');
    expect(console.error).toHaveBeenCalledWith('[meeting-prompt] accept failed:', 'meeting start is not available');
  });

  it('the close button and Escape dismiss', async () => {
    bridge.on('dismiss_meeting_prompt', () => null);
    await open('?theme=dark');
    await click(document.querySelector('[data-testid="meeting-prompt-close"]'));
    await pressKey('Escape', window);
    expect(commands()).toEqual(['dismiss_meeting_prompt', 'dismiss_meeting_prompt']);
  });

  it('preview mode shows its state and calls nothing', async () => {
    const dialog = await open('?review=1&state=busy&static=1');
    await waitFor(() => dialog.textContent?.includes('Turning on'), 'the busy state');
    await pressKey('Escape', window);
    expect(commands()).toEqual([]);
    const bar = dialog.querySelector<HTMLElement>('[data-testid="meeting-prompt-countdown"]');
    expect(bar?.style.width).toBe('64%');
  });
});
