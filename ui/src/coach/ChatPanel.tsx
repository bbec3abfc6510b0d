// The Chat tab: the answers in the tabs' scroll container, the coach
// buttons, the question box and the quick settings (the coach's and stealth).
import { useCallback, useMemo, useState, useSyncExternalStore, type MutableRefObject } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import { OverlayStealthRow, useOverlayStealth } from '../stealth/OverlayStealthRow';
import { PinnedScroll } from '../transcript/PinnedScroll';
import { chatItemView } from './chat-items';
import type { CoachButton } from './coach-request';
import { AskBox } from './AskBox';
import { CoachActionBar } from './CoachActionBar';
import { CoachChatList } from './CoachChatList';
import { CoachSwitches, type CoachSwitch, type CoachSwitchValues } from './CoachSwitches';
import type { CoachController } from './controller';
import { useCancelOnce } from './use-cancel-once';

export interface ChatPanelProps {
  coach: CoachController;
  active: boolean;
  locked: boolean;
  callStartMs: number;
  switches: CoachSwitchValues;
  onToggle: (field: CoachSwitch) => void;
  // Filled with the view's cancel, for the overlay's cancel shortcut.
  cancelRef?: MutableRefObject<(() => void) | null>;
  // Filled with the buttons' action (typed text goes along), for the
  // overlay's quick-action shortcuts.
  quickActionRef?: MutableRefObject<((kind: QuickCoachButton) => void) | null>;
  // The cancel shortcut, as the question box recognises it.
  isCancelKey?: (event: KeyboardEvent) => boolean;
}

export type QuickCoachButton = Exclude<CoachButton, 'freeform'>;

export function ChatPanel({ coach, active, locked, callStartMs, switches, onToggle, cancelRef, quickActionRef, isCancelKey }: ChatPanelProps) {
  const { t } = useLocalization();
  const view = useSyncExternalStore(coach.subscribe, coach.snapshot);
  const stealth = useOverlayStealth();
  const [question, setQuestion] = useState('');
  const cancel = useCancelOnce(view.busy, useCallback(() => coach.cancel(), [coach]));
  if (cancelRef !== undefined) cancelRef.current = cancel;
  const items = useMemo(() => view.items.map((entry) => chatItemView(entry, callStartMs, t)), [view.items, callStartMs, t]);

  const press = (kind: CoachButton) => {
    if (locked) return;
    const typed = question.trim();
    setQuestion('');
    void coach.runCoach(kind, typed === '' ? undefined : typed);
  };
  if (quickActionRef !== undefined) quickActionRef.current = press;

  const ask = (text: string) => {
    setQuestion('');
    void coach.runCoach('freeform', text);
  };

  return (
    <div data-chat-panel className="flex min-h-0 flex-1 flex-col">
      <PinnedScroll active={active} className="px-3 py-2">
        <CoachChatList items={items} />
      </PinnedScroll>
      <div className="flex flex-col gap-2 border-t border-border px-3 py-2">
        <CoachActionBar activeKind={view.busy ? view.activeAction : null} locked={locked} onPress={press} />
        <div className="flex items-end gap-1">
          <div className="flex-1">
            <AskBox
              value={question}
              onChange={setQuestion}
              onSubmit={ask}
              locked={locked}
              isCancelKey={isCancelKey}
              streaming={view.busy}
              onEscape={cancel}
            />
          </div>
          <CoachSwitches values={switches} busy={view.busy || locked} onToggle={onToggle}>
            <OverlayStealthRow stealth={stealth} busy={view.busy || locked} />
          </CoachSwitches>
        </div>
      </div>
    </div>
  );
}
