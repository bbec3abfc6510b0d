// The account menu opens the profiles dialog through its seam: disabled
// until an opener is set, a request made before the menu mounted is
// honoured with its element, and the menu item returns focus to the menu
// button.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { openProfilesModal, setProfilesWindowOpener } from '../account/profiles-window';
import { ProfileMenu } from '../account/ProfileMenu';
import { button, click, flush, installFakeProgram, mountSignedIn, removeFakeProgram, useFakeTimers, type Mounted } from '../account/testing';

describe('opening the profiles dialog', () => {
  let view: Mounted | null = null;
  afterEach(async () => {
    await view?.unmount();
    view = null;
    setProfilesWindowOpener(null);
    removeFakeProgram();
    vi.useRealTimers();
  });

  const menuItem = () => [...document.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent === 'Профили');

  it('honours an early request, and the menu item returns focus to the menu button', async () => {
    useFakeTimers();
    const program = installFakeProgram();
    program.on('sp_api_request', () => ({ name: 'Ада' }));
    const origin = document.createElement('button');
    document.body.append(origin);
    openProfilesModal(origin);

    view = await mountSignedIn(program, <ProfileMenu />, { sub: 'user-1', name: 'Ада' });
    const menuButton = button('Меню профиля, Ада')!;
    await click(menuButton, 'the profile button');
    expect(menuItem()?.disabled).toBe(true);
    await click(menuButton, 'the profile button');

    const opener = vi.fn();
    setProfilesWindowOpener(opener);
    await flush();
    expect(opener.mock.calls).toEqual([[origin]]);

    await click(menuButton, 'the profile button');
    await click(menuItem(), 'the profiles item');
    expect(opener.mock.calls[1]).toEqual([menuButton]);
    origin.remove();
  });
});
