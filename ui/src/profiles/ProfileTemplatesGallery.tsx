// The seven presets and "Свой профиль".
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';
import { profilePresets, type ProfilePreset } from './presets';
import { CloseButton } from './ProfileEditor';

export function ProfileTemplatesGallery({
  onPreview,
  onCreateOwn,
  onClose,
}: {
  onPreview: (preset: ProfilePreset) => void;
  onCreateOwn: () => void;
  onClose: () => void;
}) {
  const { t } = useLocalization();
  const row = 'flex w-full items-start gap-3 rounded-xl border border-border p-3 text-left hover:bg-accent';
  return (
    <div className="space-y-4">
      <header className="flex items-center gap-2">
        <h2 className="min-w-0 flex-1 px-1 text-lg font-semibold">{t('Шаблоны профилей')}</h2>
        <CloseButton onClose={onClose} />
      </header>
      <p className="text-sm text-muted-foreground">{t('Готовый шаблон заполнит инструкцию и разделы итога. Или соберите профиль с нуля.')}</p>
      <ul className="grid gap-2">
        {profilePresets.map((preset) => (
          <li key={preset.name}>
            <button type="button" className={row} onClick={() => onPreview(preset)}>
              <Icon name={preset.icon} size={22} />
              <span className="min-w-0">
                <span className="block text-sm font-medium">{t(preset.name)}</span>
                <span className="block text-xs text-muted-foreground">{t(preset.description)}</span>
              </span>
            </button>
          </li>
        ))}
        <li>
          <button type="button" className={row} onClick={onCreateOwn}>
            <Icon name="add" size={22} />
            <span className="min-w-0">
              <span className="block text-sm font-medium">{t('Свой профиль')}</span>
              <span className="block text-xs text-muted-foreground">
                {t('Не нашли подходящий? Соберите свой: инструкция, база знаний и шаблон итога под вашу задачу.')}
              </span>
            </span>
          </button>
        </li>
      </ul>
    </div>
  );
}
