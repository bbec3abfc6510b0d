// The settings dialog of the home window: the general section first, then
// the sections other features register.
import { useEffect, useId, useRef } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import { GeneralSettingsSection } from './GeneralSettingsSection';
import { GENERAL_SECTION } from './settings-modal-store';
import { useSettingsSections } from './slots';

export function SettingsDialog({
  section,
  onSection,
  onClose,
}: {
  section: string;
  onSection: (section: string) => void;
  onClose: () => void;
}) {
  const { t } = useLocalization();
  const sections = useSettingsSections();
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const current = sections.find((item) => item.id === section);
  const Section = current?.component;

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    return () => previous?.focus();
  }, []);

  // Escape closes the dialog unless an open list inside took it first.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) {
        event.preventDefault();
        closeRef.current();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const navItem = (id: string, title: string) => (
    <li key={id}>
      <button
        type="button"
        aria-current={id === (current === undefined ? GENERAL_SECTION : section) ? 'page' : undefined}
        onClick={() => onSection(id)}
        className="w-full rounded-lg px-3 py-2 text-left text-sm hover:bg-sidebar-accent aria-[current=page]:bg-sidebar-accent aria-[current=page]:font-medium"
      >
        {title}
      </button>
    </li>
  );

  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-4"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className="flex h-[min(720px,92vh)] w-[min(920px,96vw)] overflow-hidden rounded-2xl border border-border bg-background text-foreground shadow-2xl outline-none"
      >
        <nav className="flex w-52 shrink-0 flex-col gap-3 border-r border-sidebar-border bg-sidebar p-3 text-sidebar-foreground">
          <h2 id={titleId} className="px-3 pt-2 text-lg font-semibold">
            {t('Настройки')}
          </h2>
          <ul className="flex flex-col gap-0.5">
            {navItem(GENERAL_SECTION, t('Основные'))}
            {sections.map((item) => navItem(item.id, t(item.title)))}
          </ul>
        </nav>
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="flex items-center justify-between border-b border-border px-6 py-4">
            <h2 className="text-xl font-semibold">{current === undefined ? t('Основные') : t(current.title)}</h2>
            <button
              type="button"
              aria-label={t('Закрыть')}
              onClick={onClose}
              className="flex size-8 items-center justify-center rounded-lg text-lg text-muted-foreground hover:bg-accent"
            >
              ×
            </button>
          </div>
          <div className="flex-1 overflow-y-auto px-6 py-5">{Section === undefined ? <GeneralSettingsSection /> : <Section />}</div>
        </div>
      </div>
    </div>
  );
}
