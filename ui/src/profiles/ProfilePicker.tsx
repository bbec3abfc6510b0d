// The home page's choice of the active profile. It reloads on
// "profiles:changed"; of overlapping loads only the newest applies.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { openProfilesModal } from '../account/profiles-window';
import { Icon } from '../home/Icon';
import { toast } from '../home/toasts';
import { useLocalization } from '../shared/LocalizationProvider';
import { useDismiss } from '../shared/use-dismiss';
import { listProfiles, onProfilesChanged, profileDisplayName, setActiveProfile, type Profile } from './profiles-api';

export type ProfilePickerPlacement = 'start' | 'strip' | 'card' | 'panel' | 'heading';

type LoadState = 'loading' | 'ready' | 'failed';

export function useProfilesList() {
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [state, setState] = useState<LoadState>('loading');
  const latest = useRef(0);
  const load = useCallback(async () => {
    latest.current += 1;
    const request = latest.current;
    try {
      const list = await listProfiles();
      if (request !== latest.current) return;
      if (!Array.isArray(list)) throw new Error('profiles: the answer is not a list');
      setProfiles(list);
      setState('ready');
    } catch (error) {
      if (request !== latest.current) return;
      console.warn('[home] profiles load failed:', error);
      setState('failed');
    }
  }, []);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void load();
    onProfilesChanged(() => load()).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      (error: unknown) => {
        console.warn('[home] profiles listener failed:', error);
      },
    );
    return () => {
      gone = true;
      unlisten?.();
      latest.current += 1;
    };
  }, [load]);
  return { profiles, setProfiles, state, load };
}

export function ProfilePicker({ placement = 'start' }: { placement?: ProfilePickerPlacement }) {
  const { t } = useLocalization();
  const { profiles, setProfiles, state, load } = useProfilesList();
  const [open, setOpen] = useState(false);
  const closeMenu = useCallback(() => setOpen(false), []);
  const [switching, setSwitching] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const menuId = useId();

  useDismiss(open, root, closeMenu);

  const active = profiles.find((p) => p.is_active);
  const shownName =
    active !== undefined
      ? profileDisplayName(active, t)
      : state === 'loading'
        ? t('Загружаем профиль')
        : state === 'failed'
          ? t('Профиль недоступен')
          : t('Профиль не выбран');
  const triggerLabel = `${t('Профиль встречи')}: ${shownName}. ${t('Сменить профиль')}`;

  const choose = async (profile: Profile) => {
    setOpen(false);
    if (profile.is_active || switching) return;
    const previous = profiles;
    setSwitching(true);
    setProfiles(previous.map((p) => ({ ...p, is_active: p.id === profile.id })));
    try {
      const chosen = await setActiveProfile(profile.id);
      setProfiles((list) => list.map((p) => ({ ...p, is_active: p.id === chosen.id })));
    } catch (error) {
      setProfiles(previous);
      void load();
      console.warn('[home] set active profile failed:', error);
      toast.error(t('Не удалось сменить профиль. Повторите попытку.'));
    } finally {
      setSwitching(false);
    }
  };

  const toggle = () => setOpen((shown) => !shown);
  const chevron = <Icon name="expand_more" size={18} />;
  const common = {
    ref: trigger,
    type: 'button' as const,
    disabled: switching,
    'aria-haspopup': 'menu' as const,
    'aria-expanded': open,
    'aria-controls': open ? menuId : undefined,
    onClick: toggle,
  };

  let triggerElement: React.ReactNode;
  if (placement === 'strip') {
    triggerElement = (
      <div className="flex items-center gap-2 text-xs">
        <span className="text-muted-foreground">{t('Текущий профиль')}</span>
        <button {...common} aria-label={triggerLabel} className="inline-flex items-center gap-1 rounded-md px-2 py-1 hover:bg-accent disabled:opacity-60">
          <Icon name="person" size={16} />
          <span className="max-w-48 truncate">{shownName}</span>
          {chevron}
        </button>
      </div>
    );
  } else if (placement === 'card') {
    triggerElement = (
      <div className="flex items-center gap-3 rounded-2xl border border-border p-4">
        <div className="min-w-0 flex-1">
          <p className="text-xs text-muted-foreground">{t('Текущий профиль')}</p>
          <p className="truncate text-sm font-medium">{shownName}</p>
          <p className="text-xs text-muted-foreground">{t('Инструкции и шаблон итога встречи')}</p>
        </div>
        <button
          {...common}
          aria-label={`${t('Сменить профиль')}. ${t('Текущий профиль')}: ${shownName}`}
          className="inline-flex items-center gap-1 rounded-lg border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-60"
        >
          {t('Сменить')}
          {chevron}
        </button>
      </div>
    );
  } else if (placement === 'panel') {
    triggerElement = (
      <div>
        <p className="mb-1 text-xs font-medium text-muted-foreground">{t('Профиль встречи')}</p>
        <button {...common} aria-label={triggerLabel} className="flex w-full items-center gap-2 rounded-lg border border-border px-3 py-2 text-sm hover:bg-accent disabled:opacity-60">
          <span className="min-w-0 flex-1 truncate text-left">{shownName}</span>
          {chevron}
        </button>
      </div>
    );
  } else if (placement === 'heading') {
    triggerElement = (
      <button {...common} aria-label={triggerLabel} className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs hover:bg-accent disabled:opacity-60">
        <span className="hidden text-muted-foreground sm:inline">{t('Профиль:')}</span>
        <span className="max-w-40 truncate">{shownName}</span>
        {chevron}
      </button>
    );
  } else {
    triggerElement = (
      <span className="group relative inline-flex">
        <button {...common} aria-label={triggerLabel} className="inline-flex items-center gap-2 rounded-full border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:opacity-60">
          <Icon name="person" size={18} />
          <span className="hidden text-muted-foreground sm:inline">{t('Профиль:')}</span>
          <span className="max-w-48 truncate">{shownName}</span>
          {chevron}
        </button>
        {/* Shown on hover only, never on keyboard focus. */}
        <span role="tooltip" className="pointer-events-none absolute top-full left-0 z-20 mt-2 hidden w-72 rounded-lg bg-popover p-2 text-xs shadow-lg group-hover:block">
          {t('Профиль подстраивает ассистента под задачу: своя инструкция, база знаний и шаблон итога')}
        </span>
      </span>
    );
  }

  const line = (text: string) => (
    <p role="menuitem" aria-disabled="true" className="px-3 py-2 text-sm text-muted-foreground">
      {text}
    </p>
  );
  return (
    <div ref={root} className="relative inline-block">
      {triggerElement}
      {open && (
        <div
          id={menuId}
          role="menu"
          aria-label={t('Профиль встречи')}
          className={`absolute top-full z-30 mt-1 w-64 rounded-xl border border-border bg-popover p-1 text-popover-foreground shadow-xl ${placement === 'panel' ? 'left-0' : 'right-0'}`}
        >
          <p className="px-3 pt-2 pb-1 text-xs font-medium text-muted-foreground">{t('Профиль встречи')}</p>
          {state === 'loading' && profiles.length === 0
            ? line(t('Загружаем профили'))
            : state === 'failed' && profiles.length === 0
              ? line(t('Профили недоступны'))
              : profiles.length === 0
                ? line(t('Профилей пока нет'))
                : profiles.map((profile) => (
                    <button
                      key={profile.id}
                      type="button"
                      role="menuitemradio"
                      aria-checked={profile.is_active}
                      className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-accent"
                      onClick={() => void choose(profile)}
                    >
                      <span className="min-w-0 flex-1 truncate">{profileDisplayName(profile, t)}</span>
                      {profile.is_active && <Icon name="check" size={18} />}
                    </button>
                  ))}
          <div className="my-1 h-px bg-border" />
          <button
            type="button"
            role="menuitem"
            className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-accent"
            onClick={() => {
              setOpen(false);
              openProfilesModal(trigger.current);
            }}
          >
            <Icon name="tune" size={18} />
            {t('Управлять профилями')}
          </button>
        </div>
      )}
    </div>
  );
}
