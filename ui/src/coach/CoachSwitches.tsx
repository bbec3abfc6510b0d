// The coach's two quick settings in the overlay's quick-settings popup, and
// the popup's row shape that other quick settings take too. The switch itself
// waits while an answer runs; the rest of its row toggles the setting in any
// case.
import type { ReactNode } from 'react';
import { Icon } from '../home/Icon';
import { usePopup } from '../shared/use-dismiss';
import { useLocalization } from '../shared/LocalizationProvider';

export type CoachSwitch = 'smart' | 'screenshots_master';
export type CoachSwitchValues = Record<CoachSwitch, boolean>;

const ROWS: ReadonlyArray<{ field: CoachSwitch; label: string; icon: string; short: string; help: string }> = [
  {
    field: 'smart',
    label: 'Умнее',
    icon: 'auto_awesome',
    short: 'Точнее, но дольше пауза',
    help: 'Включает более вдумчивую модель. Ответы точнее и продуманнее, но пауза перед началом ответа дольше на несколько секунд.',
  },
  {
    field: 'screenshots_master',
    label: 'Использовать скриншоты',
    icon: 'screenshot_monitor',
    short: 'Снимки экрана как контекст',
    help: 'Прикладывает снимок экрана к каждому запросу. Ассистент видит то же, что и вы, и может опираться на это в ответе. Ответ приходит чуть дольше: на захват и передачу картинки нужно время.',
  },
];

export function CoachSwitches({
  values,
  busy,
  onToggle,
  children,
}: {
  values: CoachSwitchValues;
  busy: boolean;
  onToggle: (field: CoachSwitch) => void;
  // Further rows of the popup, after the coach's own.
  children?: ReactNode;
}) {
  const { t } = useLocalization();
  const { open, setOpen, root } = usePopup();
  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-label={t('Быстрые настройки')}
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
        className="rounded-full p-1.5 text-muted-foreground hover:bg-accent"
      >
        <Icon name="tune" size={18} />
      </button>
      {open && (
        <div role="dialog" aria-label={t('Быстрые настройки')} className="absolute bottom-full right-0 z-40 mb-2 w-72 rounded-xl border border-border bg-background p-2 shadow-lg">
          {ROWS.map((row) => (
            <QuickSwitchRow
              key={row.field}
              name={row.field}
              label={row.label}
              icon={row.icon}
              short={row.short}
              help={row.help}
              checked={values[row.field]}
              busy={busy}
              onToggle={() => onToggle(row.field)}
            />
          ))}
          {children}
        </div>
      )}
    </div>
  );
}

export function QuickSwitchRow({
  name,
  label,
  icon,
  iconFilled = false,
  short,
  help,
  checked,
  busy,
  onToggle,
}: {
  name: string;
  // Catalogue keys.
  label: string;
  short: string;
  help: string;
  icon: string;
  iconFilled?: boolean;
  checked: boolean;
  busy: boolean;
  onToggle: () => void;
}) {
  const { t } = useLocalization();
  return (
    <div
      data-switch-row={name}
      title={t(help)}
      onClick={onToggle}
      className="flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 hover:bg-accent"
    >
      <Icon name={icon} size={18} filled={iconFilled} />
      <span className="flex flex-1 flex-col">
        <span className="text-sm">{t(label)}</span>
        <span className="text-xs text-muted-foreground">{t(short)}</span>
      </span>
      <button
        type="button"
        role="switch"
        aria-label={t(label)}
        aria-checked={checked}
        disabled={busy}
        onClick={(event) => {
          event.stopPropagation();
          onToggle();
        }}
        className={`h-5 w-9 rounded-full p-0.5 transition-colors disabled:opacity-50 ${checked ? 'bg-primary' : 'bg-muted'}`}
      >
        <span className={`block size-4 rounded-full bg-background transition-transform ${checked ? 'translate-x-4' : ''}`} />
      </button>
    </div>
  );
}
