// The summary template of a profile: ordered sections with a title and a
// hint, reordered by their handles, at most twelve. Every change saves the
// sections whose title is not blank.
import { useRef, useState } from 'react';
import { buttonClass, ConfirmDialog } from '../account/Dialog';
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';
import { defaultNotesSections, MAX_NOTES_SECTIONS, translatedSections } from './presets';
import type { NotesSection } from './profiles-api';

interface KeyedSection extends NotesSection {
  key: number;
}

// Page-wide, so keys never repeat between editors.
let nextSectionKey = 1;
const keyed = (sections: readonly NotesSection[]): KeyedSection[] => sections.map((s) => ({ title: s.title, hint: s.hint, key: nextSectionKey++ }));

export function savedTemplate(sections: readonly NotesSection[]): NotesSection[] {
  return sections.filter((s) => s.title.trim() !== '').map((s) => ({ title: s.title.trim(), hint: s.hint }));
}

export function NotesTemplateCard({
  template,
  readOnly,
  onChange,
}: {
  template: NotesSection[] | null;
  readOnly: boolean;
  onChange: (template: NotesSection[]) => void;
}) {
  const { t } = useLocalization();
  const [sections, setSections] = useState<KeyedSection[]>(() => keyed(template ?? []));
  const hadNoTemplate = useRef(template === null);
  const [asking, setAsking] = useState<KeyedSection | null>(null);
  const dragged = useRef<number | null>(null);

  const commit = (next: KeyedSection[]) => {
    setSections(next);
    onChange(savedTemplate(next));
  };
  const edit = (key: number, field: 'title' | 'hint', value: string) => commit(sections.map((s) => (s.key === key ? { ...s, [field]: value } : s)));
  const add = () => {
    if (sections.length >= MAX_NOTES_SECTIONS) return;
    if (sections.length === 0 && hadNoTemplate.current) commit(keyed(translatedSections(defaultNotesSections, t)));
    else commit([...sections, ...keyed([{ title: '', hint: '' }])]);
  };
  const move = (from: number, to: number) => {
    if (from === to) return;
    const next = [...sections];
    const [item] = next.splice(from, 1);
    next.splice(to, 0, item!);
    commit(next);
  };

  return (
    <section className="rounded-2xl border border-border p-4">
      <h3 className="text-sm font-semibold">{t('Шаблон итога встречи')}</h3>
      <p className="mt-1 text-xs text-muted-foreground">{t('После встречи ассистент соберёт итог по этим разделам. Меняйте названия и порядок под себя.')}</p>
      {readOnly ? (
        <ul className="mt-3 space-y-2">
          {sections.map((s) => (
            <li key={s.key} className="text-sm">
              <span className="font-medium">{s.title}</span>
              {s.hint !== '' && <span className="text-muted-foreground">: {s.hint}</span>}
            </li>
          ))}
        </ul>
      ) : (
        <>
          <ul className="mt-3 space-y-2">
            {sections.map((s, index) => (
              <li
                key={s.key}
                className="flex items-start gap-2"
                onDragOver={(event) => event.preventDefault()}
                onDrop={(event) => {
                  event.preventDefault();
                  if (dragged.current !== null) move(dragged.current, index);
                  dragged.current = null;
                }}
              >
                <span
                  draggable
                  role="button"
                  tabIndex={-1}
                  aria-label={t('Перетащить раздел')}
                  title={t('Перетащить раздел')}
                  className="mt-1.5 cursor-grab text-muted-foreground"
                  onDragStart={() => {
                    dragged.current = index;
                  }}
                >
                  <Icon name="drag_indicator" size={18} />
                </span>
                <div className="min-w-0 flex-1 space-y-1">
                  <input
                    value={s.title}
                    placeholder={t('Название раздела')}
                    aria-label={t('Название раздела')}
                    className="w-full rounded-md border border-border bg-background px-2 py-1 text-sm font-medium"
                    onChange={(event) => edit(s.key, 'title', event.currentTarget.value)}
                  />
                  <input
                    value={s.hint}
                    placeholder={t('Что собирать в этот раздел')}
                    aria-label={t('Что собирать в этот раздел')}
                    className="w-full rounded-md border border-border bg-background px-2 py-1 text-xs"
                    onChange={(event) => edit(s.key, 'hint', event.currentTarget.value)}
                  />
                </div>
                <button
                  type="button"
                  aria-label={t('Удалить раздел')}
                  title={t('Удалить раздел')}
                  className="mt-1 flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent"
                  onClick={() => setAsking(s)}
                >
                  <Icon name="close" size={18} />
                </button>
              </li>
            ))}
          </ul>
          <div className="mt-3 flex items-center gap-3">
            <button type="button" className={buttonClass.secondary} disabled={sections.length >= MAX_NOTES_SECTIONS} onClick={add}>
              {t('Добавить раздел')}
            </button>
            {sections.length >= MAX_NOTES_SECTIONS && (
              <span className="text-xs text-muted-foreground">{t('Максимум {count} разделов', { count: MAX_NOTES_SECTIONS })}</span>
            )}
          </div>
        </>
      )}
      {asking !== null && (
        <ConfirmDialog
          title={t('Удалить раздел?')}
          description={`${t('Раздел')} «${asking.title.trim() === '' ? t('Без названия') : asking.title}» ${t('пропадёт из шаблона итога. Вернуть не получится.')}`}
          confirmLabel={t('Удалить')}
          destructive
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const key = asking.key;
            setAsking(null);
            commit(sections.filter((s) => s.key !== key));
          }}
        />
      )}
    </section>
  );
}
