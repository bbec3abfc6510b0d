// The automatic base profile: read-only, with the default sections and the
// base materials listed by name.
import { useEffect, useState } from 'react';
import { buttonClass } from '../account/Dialog';
import { Skeleton } from '../knowledge-base/KnowledgeBaseCard';
import { ACTION_FAILED_TEXT } from '../knowledge-base/kb-upload';
import { kbList } from '../shared/commands';
import { userErrorText } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { defaultNotesSections } from './presets';
import type { Profile } from './profiles-api';
import { ActiveState, CloseButton } from './ProfileEditor';

export function BaseProfileView({
  profile,
  onSetActive,
  onCreate,
  onClose,
}: {
  profile: Profile;
  onSetActive: () => void;
  onCreate: () => void;
  onClose: () => void;
}) {
  const { t } = useLocalization();
  const [names, setNames] = useState<string[] | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    let current = true;
    setNames(null);
    setError('');
    kbList(profile.id).then(
      (docs) => {
        if (current) setNames(docs.map((doc) => String(doc.doc_name ?? '')));
      },
      (failure: unknown) => {
        if (!current) return;
        setNames([]);
        setError(userErrorText(failure, ACTION_FAILED_TEXT, t));
      },
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [profile.id]);

  const card = 'rounded-2xl border border-border p-4';
  return (
    <div className="space-y-4">
      <header className="flex items-center gap-2">
        <h2 className="min-w-0 flex-1 truncate px-1 text-lg font-semibold">{t('Базовый')}</h2>
        <ActiveState active={profile.is_active} onSetActive={onSetActive} />
        <CloseButton onClose={onClose} />
      </header>
      <section className={card}>
        <h3 className="text-sm font-semibold">{t('Инструкция ассистенту')}</h3>
        <p className="mt-1 text-xs text-muted-foreground">{t('Универсальная инструкция по умолчанию. Базовый профиль сразу работает без настройки.')}</p>
        <p className="mt-3 rounded-lg bg-muted px-3 py-2 text-sm">{t('Готовая инструкция уже встроена и работает сразу')}</p>
      </section>
      <section className={card}>
        <h3 className="text-sm font-semibold">{t('Шаблон итога встречи')}</h3>
        <p className="mt-1 text-xs text-muted-foreground">{t('Стандартные разделы итога. В базовом профиле фиксированы; в своём меняйте под себя.')}</p>
        <ul className="mt-3 space-y-1 text-sm">
          {defaultNotesSections.map((section) => (
            <li key={section.title}>
              <span className="font-medium">{t(section.title)}</span>
              <span className="text-muted-foreground">: {t(section.hint)}</span>
            </li>
          ))}
        </ul>
      </section>
      <section className={card}>
        <h3 className="text-sm font-semibold">{t('База знаний')}</h3>
        <p className="mt-1 text-xs text-muted-foreground">{t('Материалы базового профиля заданы по умолчанию. В своём профиле добавляйте свои файлы.')}</p>
        <div className="mt-3">
          {names === null ? (
            <Skeleton label={t('Загрузка')} rows={2} />
          ) : names.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t('Готовые материалы уже подключены')}</p>
          ) : (
            <ul className="space-y-1 text-sm">
              {names.map((name, index) => (
                <li key={`${index}-${name}`}>{name}</li>
              ))}
            </ul>
          )}
          {error !== '' && (
            <p role="alert" className="mt-2 text-sm text-destructive">
              {error}
            </p>
          )}
        </div>
      </section>
      <section className="rounded-2xl bg-muted p-4">
        <p className="text-sm">
          {t('Профиль подстраивает ассистента под задачу: своя инструкция, база знаний и шаблон итога. Создайте профиль под свою ситуацию.')}
        </p>
        <button type="button" className={`${buttonClass.primary} mt-3`} onClick={onCreate}>
          {t('Создать профиль')}
        </button>
      </section>
    </div>
  );
}
