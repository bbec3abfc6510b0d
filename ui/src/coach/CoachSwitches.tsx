// The coach's two quick settings in the overlay's quick-settings popup.
// The switch itself waits while an answer runs; the rest of its row toggles
// the setting in any case.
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
}: {
  values: CoachSwitchValues;
  busy: boolean;
  onToggle: (field: CoachSwitch) => void;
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
            <div
              key={row.field}
              data-switch-row={row.field}
              title={t(row.help)}
              onClick={() => onToggle(row.field)}
              className="flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 hover:bg-accent"
            >
              <Icon name={row.icon} size={18} />
              <span className="flex flex-1 flex-col">
                <span className="text-sm">{t(row.label)}</span>
                <span className="text-xs text-muted-foreground">{t(row.short)}</span>
              </span>
              <button
                type="button"
                role="switch"
                aria-label={t(row.label)}
                aria-checked={values[row.field]}
                disabled={busy}
                onClick={(event) => {
                  event.stopPropagation();
                  onToggle(row.field);
                }}
                className={`h-5 w-9 rounded-full p-0.5 transition-colors disabled:opacity-50 ${values[row.field] ? 'bg-primary' : 'bg-muted'}`}
              >
                <span className={`block size-4 rounded-full bg-background transition-transform ${values[row.field] ? 'translate-x-4' : ''}`} />
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
