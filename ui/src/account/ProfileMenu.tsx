// The profile button of the home window's title bar and its menu: who is
// signed in, the profiles window, the settings and signing out.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useAuth, type AuthUser } from '../home/auth';
import { openSettingsAt, type SettingsSection } from '../home/settings';
import { useLocalization } from '../shared/LocalizationProvider';
import { useSettingsModal } from '../settings/settings-modal-store';
import { useDismiss } from '../shared/use-dismiss';
import { Avatar } from './Avatar';
import { ConfirmDialog } from './Dialog';
import { avatarUrl, useAccountProfile } from './profile-client';
import { OPEN_PROFILES_EVENT, takeProfilesRequest, useProfilesWindowOpener } from './profiles-window';

const claim = (user: AuthUser | null, name: string): string | null => {
  const value = user?.[name];
  return typeof value === 'string' && value !== '' ? value : null;
};

export function ProfileMenu() {
  const { t } = useLocalization();
  const { status, user, logout } = useAuth();
  const profile = useAccountProfile();
  const settings = useSettingsModal();
  const openProfiles = useProfilesWindowOpener();
  const [open, setOpen] = useState(false);
  const closeMenu = useCallback(() => setOpen(false), []);
  const [confirming, setConfirming] = useState(false);
  const menuId = useId();
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  // Requests from elsewhere, also one made before the menu was mounted.
  useEffect(() => {
    if (openProfiles === null) return;
    const honour = () => {
      const request = takeProfilesRequest();
      if (request === null) return;
      const focused = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
      const remembered = request.returnFocus?.isConnected ? request.returnFocus : null;
      openProfiles(remembered ?? focused ?? button.current);
    };
    honour();
    window.addEventListener(OPEN_PROFILES_EVENT, honour);
    return () => window.removeEventListener(OPEN_PROFILES_EVENT, honour);
  }, [openProfiles]);

  const signedIn = status === 'authed' && user !== null;
  const picture = avatarUrl(profile) ?? claim(user, 'picture');
  const name = (typeof profile?.name === 'string' && profile.name !== '' ? profile.name : null) ?? claim(user, 'name');
  const email = claim(user, 'email');
  const label = signedIn && name !== null ? `${t('Меню профиля')}, ${name}` : t('Меню профиля');

  useDismiss(open, root, closeMenu);

  const item = 'flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-accent disabled:opacity-50 disabled:hover:bg-transparent';

  return (
    <div ref={root} className="relative" onMouseDown={(event) => event.stopPropagation()}>
      <button
        ref={button}
        type="button"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        className="flex size-8 items-center justify-center rounded-full hover:ring-2 hover:ring-accent"
        onClick={() => setOpen((shown) => !shown)}
      >
        <Avatar url={picture} name={name} email={email} size={28} icon={picture === null} />
      </button>
      {open && (
        <div
          id={menuId}
          role="menu"
          aria-label={t('Меню профиля')}
          className="absolute top-10 right-0 z-30 w-64 rounded-xl border border-border bg-popover p-2 text-popover-foreground shadow-xl"
        >
          <div className="flex items-center gap-3 px-2 py-2">
            <Avatar url={picture} name={name} email={email} size={36} icon={picture === null && name === null} />
            <div className="min-w-0">
              <p className="truncate text-sm font-medium">{name ?? t('Пользователь')}</p>
              {email !== null && <p className="truncate text-xs text-muted-foreground">{email}</p>}
            </div>
          </div>
          <div className="my-1 h-px bg-border" />
          <button
            type="button"
            role="menuitem"
            className={item}
            disabled={openProfiles === null}
            onClick={() => {
              setOpen(false);
              openProfiles?.(button.current);
            }}
          >
            {t('Профили')}
          </button>
          <button
            type="button"
            role="menuitem"
            className={item}
            onClick={() => {
              setOpen(false);
              void openSettingsAt(settings.section as SettingsSection);
            }}
          >
            {t('Настройки')}
          </button>
          <button
            type="button"
            role="menuitem"
            className={item}
            onClick={() => {
              setOpen(false);
              setConfirming(true);
            }}
          >
            {t('Выйти')}
          </button>
        </div>
      )}
      {confirming && (
        <ConfirmDialog
          title={t('Выйти из аккаунта?')}
          description={t('Текущая сессия завершится. Чтобы вернуться, нужно будет войти заново.')}
          confirmLabel={t('Выйти')}
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void logout();
          }}
        />
      )}
    </div>
  );
}

export default ProfileMenu;
