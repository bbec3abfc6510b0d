// The right side of the profiles dialog for a user profile (or, read-only,
// a preset's preview): name, active state, actions, instruction, knowledge
// base and summary template.
import { buttonClass } from '../account/Dialog';
import { Icon } from '../home/Icon';
import { KnowledgeBaseCard } from '../knowledge-base/KnowledgeBaseCard';
import { useLocalization } from '../shared/LocalizationProvider';
import { usePopup } from '../shared/use-dismiss';
import { NotesTemplateCard } from './NotesTemplateCard';
import type { Profile, ProfilePatch } from './profiles-api';

export const MAX_PROMPT_CHARS = 20_000;

export function CloseButton({ onClose }: { onClose: () => void }) {
  const { t } = useLocalization();
  return (
    <button
      type="button"
      aria-label={t('Закрыть')}
      title={t('Закрыть')}
      onClick={onClose}
      className="flex size-8 shrink-0 items-center justify-center rounded-lg text-muted-foreground hover:bg-accent"
    >
      <Icon name="close" size={20} />
    </button>
  );
}

export function ActiveState({ active, onSetActive }: { active: boolean; onSetActive: () => void }) {
  const { t } = useLocalization();
  return active ? (
    <span className="inline-flex items-center gap-1 rounded-full bg-primary/10 px-2.5 py-1 text-xs font-medium text-primary">
      <Icon name="check" size={16} />
      {t('Активный')}
    </span>
  ) : (
    <button type="button" className={buttonClass.secondary} onClick={onSetActive}>
      {t('Сделать активным')}
    </button>
  );
}

function ActionsMenu({ onDelete }: { onDelete: () => void }) {
  const { t } = useLocalization();
  const { open, setOpen, root } = usePopup();
  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-label={t('Действия с профилем')}
        title={t('Действия с профилем')}
        aria-haspopup="menu"
        aria-expanded={open}
        className="flex size-8 items-center justify-center rounded-lg text-muted-foreground hover:bg-accent"
        onClick={() => setOpen((shown) => !shown)}
      >
        <Icon name="more_horiz" size={20} />
      </button>
      {open && (
        <div role="menu" className="absolute top-9 right-0 z-10 w-52 rounded-xl border border-border bg-popover p-1 shadow-xl">
          <button
            type="button"
            role="menuitem"
            className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm text-destructive hover:bg-accent"
            onClick={() => {
              setOpen(false);
              onDelete();
            }}
          >
            <Icon name="delete" size={18} />
            {t('Удалить профиль')}
          </button>
        </div>
      )}
    </div>
  );
}

export function ProfileEditor({
  profile,
  preview = false,
  onChange,
  onSetActive,
  onDelete,
  onClose,
}: {
  profile: Profile;
  preview?: boolean;
  onChange: (patch: ProfilePatch) => void;
  onSetActive: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const { t } = useLocalization();
  return (
    <div className="space-y-4">
      <header className="flex items-center gap-2">
        <input
          value={profile.name}
          readOnly={preview}
          placeholder={t('Название профиля')}
          aria-label={t('Название профиля')}
          className="min-w-0 flex-1 rounded-md border border-transparent bg-transparent px-1 py-1 text-lg font-semibold hover:border-border focus:border-border"
          onChange={(event) => onChange({ name: event.currentTarget.value })}
        />
        {!preview && (
          <>
            <ActiveState active={profile.is_active} onSetActive={onSetActive} />
            <ActionsMenu onDelete={onDelete} />
          </>
        )}
        <CloseButton onClose={onClose} />
      </header>
      <section className="rounded-2xl border border-border p-4">
        <h3 className="text-sm font-semibold">{t('Инструкция ассистенту')}</h3>
        <p className="mt-1 text-xs text-muted-foreground">
          {t(
            'Кто ассистент в этом профиле, как отвечает и что подсказывать. Например: «Ты помощник менеджера по продажам. Подсказывай ответы на возражения и веди разговор к оплате. Коротко, без воды». Чем точнее опишете, тем полезнее подсказки.',
          )}
        </p>
        <textarea
          value={profile.prompt}
          readOnly={preview}
          maxLength={MAX_PROMPT_CHARS}
          rows={6}
          aria-label={t('Инструкция ассистенту')}
          placeholder={t('Опишите роль ассистента, тон и что подсказывать…')}
          className="mt-3 w-full resize-y rounded-lg border border-border bg-background px-3 py-2 text-sm"
          onChange={(event) => onChange({ prompt: event.currentTarget.value })}
        />
      </section>
      {preview ? (
        <section className="rounded-2xl border border-border p-4">
          <h3 className="text-sm font-semibold">{t('База знаний')}</h3>
          <p className="mt-1 text-xs text-muted-foreground">{t('Файлы добавите после создания профиля.')}</p>
        </section>
      ) : (
        <KnowledgeBaseCard key={profile.id} profileId={profile.id} />
      )}
      <NotesTemplateCard key={profile.id} template={profile.notes_template} readOnly={preview} onChange={(notes_template) => onChange({ notes_template })} />
    </div>
  );
}
