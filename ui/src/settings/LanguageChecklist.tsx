// The transcript-language picker: a button with the choice and a checklist
// that stays open while items are toggled. The last chosen language cannot
// be unchecked; a checked language goes to the end of the list.
import { useEffect, useId, useRef, useState } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import { sttLanguageName, sttLanguages, toggleSttLanguage } from './stt-languages';

export function LanguageChecklist({
  chosen,
  onChange,
  disabled,
  labelledBy,
}: {
  chosen: readonly string[];
  onChange: (next: string[]) => void;
  disabled?: boolean;
  labelledBy?: string;
}) {
  const { t, locale } = useLocalization();
  const [open, setOpen] = useState(false);
  const listId = useId();
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    const closeOutside = (event: PointerEvent) => {
      if (box.current !== null && !box.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', closeOutside);
    return () => document.removeEventListener('pointerdown', closeOutside);
  }, [open]);

  const single = chosen.length === 1 ? chosen[0] : undefined;
  const summary =
    single !== undefined ? (
      <span lang={single}>{sttLanguageName(single)}</span>
    ) : (
      `${t('Выбрано')}: ${new Intl.NumberFormat(locale).format(chosen.length)}`
    );

  return (
    <div
      ref={box}
      className="relative"
      onKeyDown={(event) => {
        if (event.key === 'Escape' && open) {
          // Closes only the list, not the dialog around it.
          event.preventDefault();
          setOpen(false);
        }
      }}
    >
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-labelledby={labelledBy}
        disabled={disabled}
        onClick={() => setOpen((value) => !value)}
        className="flex h-9 min-w-44 items-center justify-between gap-2 rounded-lg border border-input bg-background px-3 text-sm text-foreground disabled:opacity-50"
      >
        {summary}
        <span aria-hidden className="text-muted-foreground">
          ▾
        </span>
      </button>
      {open && (
        <ul
          id={listId}
          role="listbox"
          aria-multiselectable="true"
          aria-labelledby={labelledBy}
          className="absolute right-0 z-20 mt-1 max-h-72 w-64 overflow-y-auto rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-lg"
        >
          {sttLanguages.map((language) => {
            const checked = chosen.includes(language.code);
            const locked = checked && chosen.length <= 1;
            return (
              <li key={language.code} role="option" aria-selected={checked} aria-disabled={locked}>
                <label
                  className={`flex items-center gap-2 rounded-md px-2 py-1.5 text-sm ${
                    locked ? 'opacity-60' : 'cursor-pointer hover:bg-accent'
                  }`}
                >
                  <input
                    type="checkbox"
                    checked={checked}
                    disabled={locked || disabled}
                    onChange={() => onChange(toggleSttLanguage(chosen, language.code))}
                    className="accent-primary"
                  />
                  <span lang={language.code} className="flex-1">
                    {language.name}
                  </span>
                  <span className="text-xs text-muted-foreground">{language.code}</span>
                </label>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
