// The profiles dialog of the home window: the list on the left, the chosen
// profile, the base profile or the templates on the right. Edits save on
// their own after a pause; closing and activating first send what is
// pending; deletion waits out its undo toast.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { buttonClass } from '../account/Dialog';
import { Icon } from '../home/Icon';
import { Skeleton } from '../knowledge-base/KnowledgeBaseCard';
import { useLocalization } from '../shared/LocalizationProvider';
import { BaseProfileView } from './BaseProfileView';
import { CloseButton, ProfileEditor } from './ProfileEditor';
import { ProfileSaver } from './profile-saver';
import {
  createProfile,
  deleteProfile,
  emitActiveProfileChanged,
  listProfiles,
  profileDisplayName,
  setActiveProfile,
  updateProfile,
  type Profile,
  type ProfilePatch,
} from './profiles-api';
import { presetProfileBody, translatedSections, type ProfilePreset } from './presets';
import { ProfileTemplatesGallery } from './ProfileTemplatesGallery';
import { reportProfilesError, type ProfilesStage } from './report-error';
import { showUndoToast } from './undo-toast';

export const SAVE_FAILED_TEXT = 'Сохранение не завершено. Изменения остались в форме.';
const LOAD_FAILED_TEXT = 'Не удалось загрузить профили. Повторите попытку.';
const CREATE_FAILED_TEXT = 'Не удалось создать профиль. Повторите попытку.';
const ACTIVATE_FAILED_TEXT = 'Не удалось сделать профиль активным. Повторите попытку.';
const DELETE_FAILED_TEXT = 'Не удалось удалить профиль. Повторите попытку.';

type Selection = { kind: 'profile'; id: string } | { kind: 'templates' } | { kind: 'preset'; preset: ProfilePreset };

const firstChoice = (list: Profile[]): Selection | null => {
  const chosen = list.find((p) => p.is_active) ?? list[0];
  return chosen === undefined ? null : { kind: 'profile', id: chosen.id };
};

function Sidebar({
  profiles,
  selection,
  creating,
  onSelect,
  onCreate,
  onTemplates,
}: {
  profiles: Profile[];
  selection: Selection | null;
  creating: boolean;
  onSelect: (id: string) => void;
  onCreate: () => void;
  onTemplates: () => void;
}) {
  const { t } = useLocalization();
  const templatesOpen = selection?.kind === 'templates' || selection?.kind === 'preset';
  const row = (selected: boolean) =>
    `flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm ${selected ? 'bg-accent font-medium' : 'hover:bg-accent/60'}`;
  return (
    <nav className="flex w-60 shrink-0 flex-col gap-2 border-r border-border p-3">
      <button type="button" className={buttonClass.primary} disabled={creating} onClick={onCreate}>
        {creating ? <span className="size-4 animate-spin rounded-full border-2 border-primary-foreground/40 border-t-primary-foreground" /> : <Icon name="add" size={18} />}
        {t('Создать профиль')}
      </button>
      <ul className="min-h-0 flex-1 space-y-0.5 overflow-auto">
        {profiles.map((profile) => {
          const selected = selection?.kind === 'profile' && selection.id === profile.id;
          return (
            <li key={profile.id}>
              <button type="button" aria-current={selected ? 'true' : undefined} className={row(selected)} onClick={() => onSelect(profile.id)}>
                <span className="min-w-0 flex-1 truncate">{profileDisplayName(profile, t)}</span>
                {profile.is_active && (
                  <span className="text-primary" aria-label={t('Активный')}>
                    <Icon name="check" size={18} />
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
      <button type="button" className={row(templatesOpen)} onClick={onTemplates}>
        <Icon name="auto_awesome" size={18} />
        {t('Шаблоны профилей')}
      </button>
    </nav>
  );
}

export function ProfilesManager({ onClose }: { onClose: () => void }) {
  const { t } = useLocalization();
  const [profiles, setProfiles] = useState<Profile[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [error, setError] = useState('');
  const [retryShown, setRetryShown] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [creating, setCreating] = useState(false);
  const closing = useRef(false);
  const profilesRef = useRef<Profile[] | null>(null);
  profilesRef.current = profiles;

  const fail = useCallback(
    (stage: ProfilesStage, failure: unknown, message: string) => {
      reportProfilesError(stage, failure);
      setError(t(message));
    },
    [t],
  );

  const saverRef = useRef<ProfileSaver | null>(null);
  saverRef.current ??= new ProfileSaver({
    update: updateProfile,
    saved: (profile, nothingPending) => {
      // Changes made while this save ran stay on screen.
      const newer = saverRef.current?.pendingOf(profile.id);
      setProfiles((list) => list?.map((p) => (p.id === profile.id ? { ...profile, ...newer } : p)) ?? list);
      if (nothingPending) {
        setError('');
        setRetryShown(false);
      }
    },
    failed: (failure) => {
      fail('save', failure, SAVE_FAILED_TEXT);
      setRetryShown(true);
    },
    lostOnUnmount: (failure) => reportProfilesError('flush_on_unmount', failure),
  });
  const saver = saverRef.current;

  useEffect(() => {
    let current = true;
    listProfiles().then(
      (list) => {
        if (!current) return;
        if (!Array.isArray(list)) {
          reportProfilesError('load', new Error('profiles: the answer is not a list'));
          setLoadFailed(true);
          return;
        }
        setProfiles(list);
        setSelection(firstChoice(list));
      },
      (failure: unknown) => {
        if (!current) return;
        reportProfilesError('load', failure);
        setLoadFailed(true);
      },
    );
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => () => saverRef.current?.dispose(), []);

  const requestClose = useCallback(async () => {
    if (closing.current) return;
    closing.current = true;
    const saved = await saver.flushAll();
    closing.current = false;
    if (saved) onClose();
  }, [onClose, saver]);

  // On the window, so menus and dialogs inside, which listen on the
  // document, take their Escape first.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      void requestClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [requestClose]);

  const change = (id: string, patch: ProfilePatch) => {
    setProfiles((list) => list?.map((p) => (p.id === id ? { ...p, ...patch } : p)) ?? list);
    saver.change(id, patch);
  };

  const create = async (body: Parameters<typeof createProfile>[0], stage: ProfilesStage) => {
    setCreating(true);
    try {
      const created = await createProfile(body);
      setProfiles((list) => [...(list ?? []), created]);
      setSelection({ kind: 'profile', id: created.id });
    } catch (failure) {
      fail(stage, failure, CREATE_FAILED_TEXT);
    } finally {
      setCreating(false);
    }
  };
  const createBlank = () => void create({ name: t('Новый профиль') }, 'create');

  const activate = async (id: string) => {
    const previous = profilesRef.current;
    setProfiles((list) => list?.map((p) => ({ ...p, is_active: p.id === id })) ?? list);
    if (!(await saver.flushAll())) {
      setProfiles(previous);
      return;
    }
    try {
      const active = await setActiveProfile(id);
      setProfiles((list) => list?.map((p) => (p.id === active.id ? { ...p, ...active, ...saver.pendingOf(p.id) } : { ...p, is_active: false })) ?? list);
    } catch (failure) {
      setProfiles(previous);
      fail('set_active', failure, ACTIVATE_FAILED_TEXT);
    }
  };

  const remove = (profile: Profile) => {
    void saver.flush(profile.id);
    const list = profilesRef.current ?? [];
    const index = list.findIndex((p) => p.id === profile.id);
    const rest = list.filter((p) => p.id !== profile.id);
    setProfiles(rest);
    if (selection?.kind === 'profile' && selection.id === profile.id) setSelection(firstChoice(rest));
    showUndoToast({
      key: `profdel-${profile.id}`,
      label: `${t('Профиль')} «${profile.name}» ${t('удалён')}`,
      undoLabel: t('Вернуть'),
      secondsUnit: t('с'),
      onUndo: () => {
        setProfiles((current) => {
          if (current === null || current.some((p) => p.id === profile.id)) return current;
          const next = [...current];
          next.splice(Math.min(index, next.length), 0, profile);
          return next;
        });
        setSelection({ kind: 'profile', id: profile.id });
      },
      onCommit: () => {
        void (async () => {
          try {
            await deleteProfile(profile.id);
          } catch (failure) {
            fail('delete', failure, DELETE_FAILED_TEXT);
            setProfiles((current) => (current === null || current.some((p) => p.id === profile.id) ? current : [...current, profile]));
            return;
          }
          try {
            const fresh = await listProfiles();
            setProfiles(fresh);
            setSelection((shown) => (shown?.kind === 'profile' && !fresh.some((p) => p.id === shown.id) ? firstChoice(fresh) : shown));
            if (profile.is_active && fresh.length > 0) {
              emitActiveProfileChanged().catch((failure: unknown) => console.error('[profiles] active notification failed:', failure));
            }
          } catch (failure) {
            reportProfilesError('delete', failure);
          }
        })();
      },
    });
  };

  const retry = async () => {
    setRetrying(true);
    await saver.flushAll();
    setRetrying(false);
    setError('');
  };

  const selected = selection?.kind === 'profile' ? profiles?.find((p) => p.id === selection.id) : undefined;
  const close = () => void requestClose();
  let right: React.ReactNode = null;
  if (selection?.kind === 'templates') {
    right = <ProfileTemplatesGallery onPreview={(preset) => setSelection({ kind: 'preset', preset })} onCreateOwn={createBlank} onClose={close} />;
  } else if (selection?.kind === 'preset') {
    const { preset } = selection;
    const draft: Profile = {
      id: `tpl-${preset.name}`,
      name: t(preset.name),
      prompt: t(preset.prompt),
      notes_template: translatedSections(preset.sections, t),
      is_auto: false,
      is_default: false,
      is_active: false,
      sort_order: 0,
    };
    right = (
      <div className="space-y-4">
        <div className="flex items-center gap-2">
          <button type="button" className={buttonClass.secondary} onClick={() => setSelection({ kind: 'templates' })}>
            <Icon name="arrow_back" size={18} />
            {t('Все шаблоны')}
          </button>
          <span className="flex-1" />
          <button type="button" className={buttonClass.primary} disabled={creating} onClick={() => void create(presetProfileBody(preset, t), 'create_template')}>
            {t('Добавить профиль')}
          </button>
        </div>
        <ProfileEditor key={draft.id} profile={draft} preview onChange={() => undefined} onSetActive={() => undefined} onDelete={() => undefined} onClose={close} />
      </div>
    );
  } else if (selected?.is_auto) {
    right = <BaseProfileView profile={selected} onSetActive={() => void activate(selected.id)} onCreate={createBlank} onClose={close} />;
  } else if (selected !== undefined) {
    right = (
      <ProfileEditor
        profile={selected}
        onChange={(patch) => change(selected.id, patch)}
        onSetActive={() => void activate(selected.id)}
        onDelete={() => remove(selected)}
        onClose={close}
      />
    );
  }

  return createPortal(
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-4"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t('Профили')}
        data-shortcut-modal=""
        className="relative flex h-[min(600px,88vh)] w-[min(940px,94vw)] overflow-hidden rounded-2xl border border-border bg-background text-foreground shadow-2xl"
      >
        {loadFailed ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-4 p-6">
            <div className="absolute top-3 right-3">
              <CloseButton onClose={onClose} />
            </div>
            <p className="text-sm">{t(LOAD_FAILED_TEXT)}</p>
          </div>
        ) : profiles === null ? (
          <div className="flex-1 p-6">
            <div className="absolute top-3 right-3">
              <CloseButton onClose={onClose} />
            </div>
            <Skeleton label={t('Загрузка профилей')} rows={6} />
          </div>
        ) : (
          <>
            <Sidebar
              profiles={profiles}
              selection={selection}
              creating={creating}
              onSelect={(id) => setSelection({ kind: 'profile', id })}
              onCreate={createBlank}
              onTemplates={() => setSelection({ kind: 'templates' })}
            />
            <div className="flex min-w-0 flex-1 flex-col">
              <div className="min-h-0 flex-1 overflow-auto p-5">{right}</div>
              {error !== '' && (
                <div role="alert" className="flex items-center gap-3 border-t border-border bg-destructive/10 px-5 py-3 text-sm">
                  <span className="min-w-0 flex-1">{error}</span>
                  {retryShown && (
                    <button type="button" className={buttonClass.secondary} disabled={retrying} onClick={() => void retry()}>
                      {retrying ? t('Сохраняю…') : t('Повторить')}
                    </button>
                  )}
                  <button type="button" className={buttonClass.secondary} onClick={() => setError('')}>
                    {t('Скрыть ошибку')}
                  </button>
                </div>
              )}
            </div>
          </>
        )}
      </div>
    </div>,
    document.body,
  );
}
