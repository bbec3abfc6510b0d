// The overlay's one tab bar: Chat and Transcript. Left and Right cycle,
// Home and End jump, and the chosen tab takes the focus.
import { useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';

export type OverlayTab = 'chat' | 'transcript';
const TABS: ReadonlyArray<{ id: OverlayTab; label: string }> = [
  { id: 'chat', label: 'Чат' },
  { id: 'transcript', label: 'Транскрипт' },
];

// Chosen by the tabs themselves, or by the page when it passes `selected`.
export function OverlayTabs({
  panels,
  initial = 'transcript',
  selected: given,
  onSelect,
}: {
  panels: Record<OverlayTab, ReactNode>;
  initial?: OverlayTab;
  selected?: OverlayTab;
  onSelect?: (tab: OverlayTab) => void;
}) {
  const { t } = useLocalization();
  const [own, setOwn] = useState<OverlayTab>(initial);
  const selected = given ?? own;
  const setSelected = (tab: OverlayTab) => {
    setOwn(tab);
    onSelect?.(tab);
  };
  const buttons = useRef<Record<string, HTMLButtonElement | null>>({});

  const choose = (tab: OverlayTab) => {
    setSelected(tab);
    buttons.current[tab]?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = TABS.findIndex((tab) => tab.id === selected);
    const moves: Record<string, number> = { ArrowRight: index + 1, ArrowLeft: index - 1 + TABS.length, Home: 0, End: TABS.length - 1 };
    const target = moves[event.key];
    if (target === undefined) return;
    event.preventDefault();
    choose((TABS[target % TABS.length] as (typeof TABS)[number]).id);
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div role="tablist" aria-label={t('Разделы оверлея')} className="flex gap-1 border-b border-border px-2" onKeyDown={onKeyDown}>
        {TABS.map((tab) => (
          <button
            key={tab.id}
            ref={(element) => {
              buttons.current[tab.id] = element;
            }}
            type="button"
            role="tab"
            id={`overlay-tab-${tab.id}`}
            aria-selected={selected === tab.id}
            aria-controls={`overlay-panel-${tab.id}`}
            tabIndex={selected === tab.id ? 0 : -1}
            onClick={() => choose(tab.id)}
            className={`px-3 py-1.5 text-sm ${selected === tab.id ? 'border-b-2 border-primary font-medium' : 'text-muted-foreground'}`}
          >
            {t(tab.label)}
          </button>
        ))}
      </div>
      {TABS.map((tab) => (
        <div
          key={tab.id}
          role="tabpanel"
          id={`overlay-panel-${tab.id}`}
          aria-labelledby={`overlay-tab-${tab.id}`}
          hidden={selected !== tab.id}
          className="flex min-h-0 flex-1 flex-col"
        >
          {panels[tab.id]}
        </div>
      ))}
    </div>
  );
}
