// The home window's own title bar (the window has no system frame), at the
// top of the meetings list and the meeting detail: home and history on the
// left, the meeting search in the middle, the stealth switch, the profile and
// window buttons on the right. The empty bar drags the window.
import { useLocation, useNavigate } from 'react-router-dom';
import { useLocalization } from '../shared/LocalizationProvider';
import { HomeStealthSwitch } from '../stealth/HomeStealthSwitch';
import { startHeaderDrag } from './header-drag';
import { canGoBack, canGoForward, useHistoryPosition } from './history-position';
import { Icon } from './Icon';
import { MeetingSearch, ProfileMenu } from './title-bar-slots';
import { CloseButton, MaximizeButton, MinimizeButton } from './window-buttons';

export const HOME_LABEL = 'На главную';
export const BACK_LABEL = 'Назад';
export const FORWARD_LABEL = 'Вперёд';

function HistoryButton({ label, icon, enabled, onGo }: { label: string; icon: string; enabled: boolean; onGo: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-disabled={!enabled}
      data-enabled={enabled}
      className={`inline-flex size-8 items-center justify-center rounded-md text-foreground transition-colors ${
        enabled ? 'hover:bg-accent' : 'cursor-default opacity-40'
      }`}
      onClick={() => {
        if (enabled) onGo();
      }}
    >
      <Icon name={icon} />
    </button>
  );
}

export function HomeTitleBar() {
  const { t } = useLocalization();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const position = useHistoryPosition();

  return (
    <header
      className="grid h-12 shrink-0 select-none grid-cols-3 items-center border-b border-border bg-background px-3 text-foreground"
      onMouseDown={(event) => startHeaderDrag(event)}
    >
      <div className="flex min-w-0 items-center gap-1">
        <button
          type="button"
          aria-label={t(HOME_LABEL)}
          title={t(HOME_LABEL)}
          className="mr-2 rounded-md px-1 text-lg tracking-tight text-foreground"
          style={{ fontWeight: 'var(--display-weight)' }}
          onClick={() => {
            if (pathname !== '/') void navigate('/');
          }}
        >
          Brivaneth
        </button>
        <HistoryButton label={t(BACK_LABEL)} icon="arrow_back" enabled={canGoBack(position)} onGo={() => void navigate(-1)} />
        <HistoryButton
          label={t(FORWARD_LABEL)}
          icon="arrow_forward"
          enabled={canGoForward(position)}
          onGo={() => void navigate(1)}
        />
      </div>
      <div className="flex min-w-0 justify-center">
        <div className="w-full max-w-[300px]">
          <MeetingSearch />
        </div>
      </div>
      <div className="flex items-center justify-end gap-2">
        <HomeStealthSwitch />
        <ProfileMenu />
        <MinimizeButton />
        <MaximizeButton />
        <CloseButton />
      </div>
    </header>
  );
}
