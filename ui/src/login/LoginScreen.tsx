// What the home window shows while nobody is signed in: on the left the
// sign-in panel with its single button, on the right a demo of the overlay
// over an animated background. The window keeps a fixed size meanwhile.
import './login.css';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { invoke } from '../shared/bridge';
import { useAuth } from '../home/auth';
import { startHeaderDrag } from '../home/header-drag';
import { CloseButton, MinimizeButton } from '../home/window-buttons';
import { uiLocales } from '../shared/locales';
import { useLocalization } from '../shared/LocalizationProvider';
import { isShellPresent } from '../shared/platform';
import { reportStartupPhase } from '../shared/startup';
import { usePlatformFacts } from '../shared/use-platform-facts';
import { Icon } from '../home/Icon';
import { BackgroundEffect } from './background/BackgroundEffect';
import { LoginPanel } from './LoginPanels';
import { loginLookFromQuery } from './login-query';
import { OverlayDemo } from './OverlayDemo';
import { useBackendNotice } from './use-backend-notice';
import { useSignInAttempt } from './use-sign-in-attempt';

export const SIGN_IN_REGION_LABEL = 'Вход в Brivaneth';
export const DEMO_REGION_LABEL = 'Демо ассистента во время встречи';
export const HINT_TEXTS = ['Не видите вкладку браузера?', 'Ответа долго нет. Попробовать заново?'] as const;
export const REOPEN_LABEL = 'Открыть снова';
export const RECORDING_NOTICE_LABEL = 'О записи собеседников';
export const RECORDING_NOTICE_PARAGRAPHS = [
  'Перед началом записи разговора уведомите всех участников и получите их явное согласие на обработку персональных данных. Это ваша ответственность как организатора разговора.',
  'Brivaneth захватывает звук с микрофона и (опционально) системный звук компьютера: голоса собеседников из любого ПО телефонии или видеосвязи попадают в обработку.',
] as const;
const CLOSE_LABEL = 'Закрыть';
export const BACKEND_UNREACHABLE_TEXT = 'Сервер Brivaneth недоступен по адресу {url}. Проверьте подключение к сети и попробуйте войти снова.';
// The program opens no browser (BRIVA_ASSISTANT_NO_OPEN): it only prints the address.
export const ADDRESS_ON_CONSOLE_TEXT = 'Браузер не откроется сам: адрес для входа напечатан в консоли программы. Откройте его в браузере.';

const DEMO_BACKGROUND =
  'radial-gradient(ellipse 100% 80% at 50% 0%, color-mix(in srgb, var(--blue) 55%, var(--black)) 0%, color-mix(in srgb, var(--blue) 26%, var(--black)) 35%, var(--black) 70%, var(--black) 100%)';

// The sign-in screen may not be resized or maximised; both come back when it goes.
function setWindowFrame(allowed: boolean): void {
  if (!isShellPresent()) return;
  for (const command of ['plugin:window|set_resizable', 'plugin:window|set_maximizable']) {
    invoke(command, { label: 'home', value: allowed }).catch(() => {});
  }
}

function LanguageSelect() {
  const { t, locale, selectLocale } = useLocalization();
  return (
    <select
      aria-label={t('language.ui.label')}
      value={locale}
      onChange={(event) => {
        selectLocale(event.target.value).catch((error: unknown) => console.error('[login] language change failed:', error));
      }}
      className="h-8 rounded-md border border-border bg-background px-2 text-sm text-foreground focus-visible:outline-2 focus-visible:outline-ring"
    >
      {uiLocales.map((option) => (
        <option key={option.tag} value={option.tag}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

function RecordingNotice({ onClose }: { onClose: () => void }) {
  const { t } = useLocalization();
  const titleId = useId();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-6" onMouseDown={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="flex max-w-md flex-col gap-4 rounded-2xl bg-popover p-6 text-popover-foreground shadow-2xl"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <h2 id={titleId} className="text-lg font-semibold">
          {t(RECORDING_NOTICE_LABEL)}
        </h2>
        {RECORDING_NOTICE_PARAGRAPHS.map((paragraph) => (
          <p key={paragraph} className="text-sm leading-relaxed text-muted-foreground">
            {t(paragraph)}
          </p>
        ))}
        <button
          type="button"
          autoFocus
          onClick={onClose}
          className="self-end rounded-lg bg-primary px-4 py-2 text-sm font-medium text-primary-foreground focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring"
        >
          {t(CLOSE_LABEL)}
        </button>
      </div>
    </div>
  );
}

export default function LoginScreen() {
  const { t } = useLocalization();
  const { login } = useAuth();
  const look = useMemo(() => loginLookFromQuery(window.location.search), []);
  const attempt = useSignInAttempt(login);
  const backend = useBackendNotice();
  const { opensBrowser } = usePlatformFacts();
  const [noticeOpen, setNoticeOpen] = useState(false);
  const dark = look.layout === 'h';
  // Once per screen, also under strict mode's second mount.
  const reported = useRef(false);

  useEffect(() => {
    if (!reported.current) reportStartupPhase('login_ready');
    reported.current = true;
    setWindowFrame(false);
    return () => setWindowFrame(true);
  }, []);

  const signIn = () => {
    backend.recheck();
    attempt.start();
  };
  const noteClass = `flex max-w-md items-start gap-2 text-sm`;

  const linkClass = `text-sm underline-offset-4 hover:underline focus-visible:outline-2 focus-visible:outline-ring ${
    dark ? 'text-white/80' : 'text-primary dark:text-[#8fb0e6]'
  }`;

  return (
    <div data-screen="login" data-layout={look.layout} className="relative flex h-screen w-screen overflow-hidden bg-background text-foreground">
      <div
        className="absolute inset-x-0 top-0 z-20 flex h-12 select-none items-center justify-between px-3"
        onMouseDown={(event) => startHeaderDrag(event)}
      >
        <LanguageSelect />
        <div className="flex items-center gap-2 [&_button]:text-white/80">
          <MinimizeButton />
          <CloseButton />
        </div>
      </div>

      <section
        aria-label={t(SIGN_IN_REGION_LABEL)}
        className={`relative flex w-1/2 flex-col pt-12 ${dark ? 'bg-[#050a0f] text-white' : ''}`}
      >
        {/* Scrolls below the window's top bar where the window is too low for the panel. */}
        <div className="flex min-h-0 flex-1 flex-col items-center overflow-y-auto px-12 pb-8 pt-4">
          <div className="flex flex-1 flex-col items-center justify-center gap-6">
            <LoginPanel layout={look.layout} busy={attempt.busy} error={attempt.error} onSignIn={signIn} />
            {backend.unreachableUrl !== null ? (
              <p role="alert" data-backend-unreachable className={`${noteClass} ${dark ? 'text-[#ffb4a8]' : 'text-destructive'}`}>
                <Icon name="cloud_off" size={18} />
                <span>{t(BACKEND_UNREACHABLE_TEXT, { url: backend.unreachableUrl })}</span>
              </p>
            ) : null}
            {attempt.busy && !opensBrowser ? (
              <p role="status" data-address-on-console className={`${noteClass} ${dark ? 'text-white/80' : 'text-foreground'}`}>
                <Icon name="terminal" size={18} />
                <span>{t(ADDRESS_ON_CONSOLE_TEXT)}</span>
              </p>
            ) : null}
            {attempt.busy && attempt.hintLevel > 0 ? (
              <p data-hint={attempt.hintLevel} className={`flex flex-wrap items-center gap-2 text-sm ${dark ? 'text-white/70' : 'text-muted-foreground'}`}>
                {t(HINT_TEXTS[attempt.hintLevel - 1] ?? HINT_TEXTS[0])}
                <button type="button" className={linkClass} onClick={attempt.retry}>
                  {t(REOPEN_LABEL)}
                </button>
              </p>
            ) : null}
          </div>
          <button type="button" className={linkClass} onClick={() => setNoticeOpen(true)}>
            {t(RECORDING_NOTICE_LABEL)}
          </button>
        </div>
      </section>

      <section aria-label={t(DEMO_REGION_LABEL)} className="relative w-1/2 overflow-hidden" style={{ background: DEMO_BACKGROUND }}>
        <BackgroundEffect variant={look.background} />
        <div className="relative z-10 h-full w-full pt-12">
          <OverlayDemo />
        </div>
      </section>

      {noticeOpen ? <RecordingNotice onClose={() => setNoticeOpen(false)} /> : null}
    </div>
  );
}
