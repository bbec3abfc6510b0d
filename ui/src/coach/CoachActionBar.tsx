// The four coach buttons. They stay usable while an answer streams (a press
// replaces it) and are disabled only while the meeting is finished or cleared.
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';
import { KINDS } from './chat-items';
import type { CoachButton } from './coach-request';

export const ACTION_BUTTONS: readonly CoachButton[] = ['help', 'say', 'ask', 'recap'];

export function CoachActionBar({
  activeKind,
  locked,
  onPress,
}: {
  activeKind: CoachButton | null;
  locked: boolean;
  onPress: (kind: CoachButton) => void;
}) {
  const { t } = useLocalization();
  return (
    <div data-coach-actions className="grid grid-cols-4 gap-1">
      {ACTION_BUTTONS.map((kind) => {
        const active = activeKind === kind;
        return (
          <button
            key={kind}
            type="button"
            data-coach-action={kind}
            aria-pressed={active}
            disabled={locked}
            onClick={() => onPress(kind)}
            className={`flex items-center justify-center gap-1 rounded-lg px-2 py-1.5 text-xs font-medium disabled:opacity-50 ${
              active ? 'bg-primary text-primary-foreground' : 'bg-muted hover:bg-accent'
            }`}
          >
            <Icon name={KINDS[kind].icon} size={16} filled={active} />
            {t(KINDS[kind].label)}
          </button>
        );
      })}
    </div>
  );
}
