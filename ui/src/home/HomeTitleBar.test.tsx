import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { HashRouter, useNavigate } from 'react-router-dom';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { HistoryPositionProvider } from './history-position';
import { HomeTitleBar } from './HomeTitleBar';
import { installFakeBridge, type FakeBridge } from './testing/fake-bridge';
import { acting, mountStrict, waitFor } from './testing/render';

let bridge: FakeBridge;
let unmount: (() => Promise<void>) | undefined;
let navigate: ReturnType<typeof useNavigate> = () => {};

function NavigateHandle() {
  navigate = useNavigate();
  return null;
}

const button = (label: string) => document.querySelector(`header button[aria-label="${label}"]`) as HTMLButtonElement;
const enabled = (label: string) => button(label).getAttribute('aria-disabled') === 'false';

async function mountBar() {
  ({ unmount } = await mountStrict(
    <LocalizationProvider forcedLocale="ru">
      <HashRouter>
        <HistoryPositionProvider>
          <NavigateHandle />
          <HomeTitleBar />
        </HistoryPositionProvider>
      </HashRouter>
    </LocalizationProvider>,
  ));
  await waitFor(() => document.querySelector('header'), 'the title bar');
}

// jsdom moves through history asynchronously, like a browser.
async function traverse(delta: number, expectedHash: string) {
  await acting(() => button(delta < 0 ? 'Назад' : 'Вперёд').click());
  await waitFor(() => window.location.hash === expectedHash, `the address ${expectedHash}`);
}

beforeEach(() => {
  window.history.replaceState(null, '', '/home.html#/');
  // Stealth off: minimising goes at once (the stealth checks have tests of their own).
  bridge = installFakeBridge({ get_stealth_mode: () => false });
});

afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  bridge.uninstall();
});

describe('home title bar', { timeout: 30_000 }, () => {
  it('enables Back after a new page, and Forward after going back until another page opens', async () => {
    await mountBar();
    expect([enabled('Назад'), enabled('Вперёд')]).toEqual([false, false]);

    // A disabled button does nothing.
    await acting(() => button('Назад').click());
    expect(window.location.hash).toBe('#/');

    await acting(() => void navigate('/meetings/a'));
    await waitFor(() => enabled('Назад'), 'Back');
    expect(enabled('Вперёд')).toBe(false);

    await traverse(-1, '#/');
    await waitFor(() => enabled('Вперёд'), 'Forward');
    expect(enabled('Назад')).toBe(false);

    await traverse(1, '#/meetings/a');
    await waitFor(() => !enabled('Вперёд'), 'Forward off at the newest page');
    await traverse(-1, '#/');

    await acting(() => void navigate('/meetings/b'));
    await waitFor(() => window.location.hash === '#/meetings/b', 'the new page');
    expect([enabled('Назад'), enabled('Вперёд')]).toEqual([true, false]);
  });

  it('the wordmark goes home unless already there', async () => {
    await mountBar();
    const entries = window.history.length;
    await acting(() => button('На главную').click());
    expect(window.history.length).toBe(entries);

    await acting(() => void navigate('/meetings/a'));
    await acting(() => button('На главную').click());
    expect(window.location.hash).toBe('#/');
  });

  it.each([
    ['Свернуть окно', 'home_minimize'],
    ['Развернуть или восстановить окно', 'home_toggle_maximize'],
    ['Закрыть окно', 'home_close'],
  ])('%s calls %s', async (label, command) => {
    await mountBar();
    await acting(() => button(label).click());
    expect(bridge.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith('home_'))).toEqual([command]);
  });
});
