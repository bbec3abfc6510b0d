// The sign-in panel in its nine layouts ("i" is the default). Each has the
// one sign-in button and shows the failure line under it; they differ in
// greeting, type and decoration only.
import type { ReactNode } from 'react';
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';
import type { LayoutVariant } from './login-query';

export const SIGN_IN_LABEL = 'Войти';
export const OPENING_BROWSER_LABEL = 'Открываем браузер…';

export interface PanelProps {
  busy: boolean;
  // Catalogue key of the failure text, or null.
  error: string | null;
  onSignIn: () => void;
}

type ButtonShape = 'round' | 'full' | 'narrow' | 'light';

const buttonShapes: Record<ButtonShape, string> = {
  round: 'h-12 rounded-full px-7 bg-primary text-primary-foreground',
  full: 'h-12 w-full rounded-xl px-6 bg-primary text-primary-foreground',
  narrow: 'h-11 rounded-lg px-5 bg-primary text-primary-foreground',
  light: 'h-12 rounded-full px-7 bg-white text-[#050a0f]',
};

function SignInButton({ busy, onSignIn, shape = 'round' }: Pick<PanelProps, 'busy' | 'onSignIn'> & { shape?: ButtonShape }) {
  const { t } = useLocalization();
  return (
    <button
      type="button"
      data-sign-in
      disabled={busy}
      aria-busy={busy}
      onClick={onSignIn}
      className={`inline-flex items-center justify-center gap-2 text-[15px] font-semibold shadow-sm transition-opacity hover:opacity-90 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring disabled:cursor-default disabled:opacity-80 ${buttonShapes[shape]}`}
    >
      {busy ? (
        <>
          <span className="size-4 animate-spin rounded-full border-2 border-current border-t-transparent" aria-hidden="true" />
          {t(OPENING_BROWSER_LABEL)}
        </>
      ) : (
        <>
          {t(SIGN_IN_LABEL)}
          <Icon name="arrow_forward" size={18} />
        </>
      )}
    </button>
  );
}

function ErrorLine({ error, tone = 'default' }: { error: string | null; tone?: 'default' | 'dark' }) {
  const { t } = useLocalization();
  if (error === null) return null;
  return (
    <p
      role="alert"
      aria-live="polite"
      className={`flex max-w-sm items-start gap-2 text-sm ${tone === 'dark' ? 'text-[#ffb4a8]' : 'text-destructive'}`}
    >
      <Icon name="warning" size={18} />
      <span>{t(error)}</span>
    </p>
  );
}

function Wordmark({ className = '' }: { className?: string }) {
  return (
    <span className={`inline-flex items-center gap-2 text-lg tracking-tight ${className}`} style={{ fontWeight: 'var(--display-weight)' }}>
      <span className="size-3 rounded-full bg-primary" aria-hidden="true" />
      Brivaneth
    </span>
  );
}

function ShiningName({ size, as: Tag = 'h1' }: { size: number; as?: 'h1' | 'span' }) {
  return (
    <Tag className="login-shine leading-tight tracking-tight" style={{ fontSize: size, fontWeight: 'var(--display-weight)' }}>
      Brivaneth
    </Tag>
  );
}

function SmallCaps({ children }: { children: ReactNode }) {
  return <p className="text-xs font-semibold uppercase tracking-[0.18em] text-muted-foreground">{children}</p>;
}

const FEATURES = [
  { icon: 'hearing', title: 'Слышит', detail: 'Микрофон и системный звук' },
  { icon: 'tips_and_updates', title: 'Подсказывает', detail: 'Готовые реплики в моменте' },
  { icon: 'history_edu', title: 'Помнит', detail: 'Транскрипт всей встречи' },
] as const;

function FeatureList({ tone = 'default' }: { tone?: 'default' | 'dark' }) {
  const { t } = useLocalization();
  return (
    <ul className="flex flex-col gap-3">
      {FEATURES.map((feature) => (
        <li key={feature.title} className="flex items-center gap-3 text-left">
          <span
            className={`inline-flex size-9 items-center justify-center rounded-lg ${tone === 'dark' ? 'bg-white/10 text-white' : 'bg-primary/10 text-primary'}`}
          >
            <Icon name={feature.icon} size={20} />
          </span>
          <span className="flex flex-col">
            <span className="text-sm font-semibold">{t(feature.title)}</span>
            <span className={`text-xs ${tone === 'dark' ? 'text-white/60' : 'text-muted-foreground'}`}>{t(feature.detail)}</span>
          </span>
        </li>
      ))}
    </ul>
  );
}

const INLINE_FEATURES = [
  { icon: 'hearing', title: 'Слышит' },
  { icon: 'tips_and_updates', title: 'Подсказывает' },
  { icon: 'summarize', title: 'Резюмирует' },
] as const;

function InlineFeatures() {
  const { t } = useLocalization();
  return (
    <ul className="flex flex-wrap items-center justify-center gap-4 text-sm text-muted-foreground">
      {INLINE_FEATURES.map((feature) => (
        <li key={feature.title} className="inline-flex items-center gap-1.5">
          <Icon name={feature.icon} size={16} />
          {t(feature.title)}
        </li>
      ))}
    </ul>
  );
}

const GREETING = 'Добро пожаловать в';
const LINE_ONE = 'ИИ-помощник для онлайн-встреч.';
const LINE_TWO = 'Слушает разговор и подсказывает в реальном времени.';
const SECURE_SIGN_IN = 'Защищённый вход через Brivaneth ID';

function DefaultPanel({ busy, error, onSignIn }: PanelProps) {
  const { t } = useLocalization();
  return (
    <div className="flex max-w-md flex-col items-start gap-6">
      <Wordmark />
      <div className="flex flex-col gap-1">
        <p className="text-xl text-muted-foreground">{t(GREETING)}</p>
        <h1 className="leading-tight tracking-tight" style={{ fontSize: 44, fontWeight: 'var(--display-weight)' }}>
          Brivaneth
        </h1>
      </div>
      <div className="flex flex-col gap-1 text-base text-muted-foreground">
        <p>{t(LINE_ONE)}</p>
        <p>{t(LINE_TWO)}</p>
      </div>
      <SignInButton busy={busy} onSignIn={onSignIn} />
      <ErrorLine error={error} />
    </div>
  );
}

// The panel of a layout; `h` also darkens the whole left half (see LoginScreen).
export function LoginPanel({ layout, ...props }: PanelProps & { layout: LayoutVariant }) {
  const { t } = useLocalization();
  const { busy, error, onSignIn } = props;
  switch (layout) {
    case 'a':
      return (
        <div className="flex max-w-md flex-col items-start gap-5">
          <Wordmark />
          <SmallCaps>{t(GREETING)}</SmallCaps>
          <ShiningName size={56} />
          <hr className="w-12 border-t-2 border-primary" />
          <p className="text-base text-muted-foreground">{t('ИИ-помощник для встреч в реальном времени')}</p>
          <SignInButton busy={busy} onSignIn={onSignIn} />
          <ErrorLine error={error} />
        </div>
      );
    case 'b':
      return (
        <div className="flex w-full max-w-sm flex-col items-center gap-4 text-center">
          <Wordmark />
          <SmallCaps>{t(GREETING)}</SmallCaps>
          <ShiningName size={34} />
          <p className="login-cursor font-mono text-sm text-muted-foreground">{t(LINE_ONE)}</p>
          <SignInButton busy={busy} onSignIn={onSignIn} shape="full" />
          <ErrorLine error={error} />
        </div>
      );
    case 'c':
      return (
        <div className="flex max-w-md flex-col items-start gap-4 border-l border-border pl-6">
          <p className="text-sm text-muted-foreground">{t('ИИ-помощник для встреч')}</p>
          <ShiningName size={42} />
          <SignInButton busy={busy} onSignIn={onSignIn} shape="narrow" />
          <ErrorLine error={error} />
        </div>
      );
    case 'd':
      return (
        <div className="flex max-w-md flex-col items-center gap-4 text-center">
          <p className="text-lg text-muted-foreground">{t(GREETING)}</p>
          <ShiningName size={40} />
          <p className="text-base text-muted-foreground">{t(LINE_ONE)}</p>
          <SignInButton busy={busy} onSignIn={onSignIn} />
          <ErrorLine error={error} />
          <InlineFeatures />
        </div>
      );
    case 'e':
      return (
        <div className="flex max-w-sm flex-col items-center gap-4 text-center">
          <p className="text-base text-muted-foreground">{t(GREETING)}</p>
          <ShiningName size={32} />
          <p className="text-sm text-muted-foreground">{t(LINE_ONE)}</p>
          <SignInButton busy={busy} onSignIn={onSignIn} />
          <ErrorLine error={error} />
        </div>
      );
    case 'f':
      return (
        <div className="relative flex w-full max-w-sm flex-col items-start gap-4 overflow-hidden rounded-2xl bg-white p-8 text-[#050a0f] shadow-xl ring-1 ring-black/5">
          <span className="absolute inset-x-0 top-0 h-1 bg-gradient-to-r from-[#0247b9] to-[#6d92d4]" aria-hidden="true" />
          <Wordmark />
          <div className="flex flex-col">
            <p className="text-lg">{t('Вход в')}</p>
            <ShiningName size={36} />
          </div>
          <p className="text-sm text-[#050a0f]/60">{t('ИИ-помощник для онлайн-встреч в реальном времени')}</p>
          <SignInButton busy={busy} onSignIn={onSignIn} shape="full" />
          <ErrorLine error={error} />
          <p className="flex items-center gap-1.5 text-xs text-[#050a0f]/55">
            <Icon name="lock" size={14} />
            {t(SECURE_SIGN_IN)}
          </p>
        </div>
      );
    case 'g':
      return (
        <div className="relative flex max-w-md flex-col items-center gap-5 text-center">
          <span className="pointer-events-none absolute -top-24 left-1/2 size-72 -translate-x-1/2 rounded-full bg-[#0247b9]/15 blur-3xl" aria-hidden="true" />
          <span className="pointer-events-none absolute -bottom-20 -right-16 size-56 rounded-full bg-[#6d92d4]/20 blur-3xl" aria-hidden="true" />
          <p className="relative text-lg text-muted-foreground">{t(GREETING)}</p>
          <ShiningName size={44} />
          <div className="relative flex flex-col gap-1 text-base text-muted-foreground">
            <p>{t(LINE_ONE)}</p>
            <p>{t(LINE_TWO)}</p>
          </div>
          <SignInButton busy={busy} onSignIn={onSignIn} />
          <ErrorLine error={error} />
          <FeatureList />
        </div>
      );
    case 'h':
      return (
        <div className="flex max-w-md flex-col items-start gap-6 text-white">
          <p className="inline-flex items-center gap-2 rounded-full bg-white/10 px-3 py-1 text-xs">
            <Icon name="check" size={14} />
            {t(SECURE_SIGN_IN)}
          </p>
          <div className="flex flex-col gap-1">
            <p className="text-xl text-white/70">{t(GREETING)}</p>
            <h1 className="leading-tight tracking-tight" style={{ fontSize: 44, fontWeight: 'var(--display-weight)' }}>
              Brivaneth
            </h1>
          </div>
          <div className="flex flex-col gap-1 text-base text-white/70">
            <p>{t(LINE_ONE)}</p>
            <p>{t(LINE_TWO)}</p>
          </div>
          <SignInButton busy={busy} onSignIn={onSignIn} shape="light" />
          <ErrorLine error={error} tone="dark" />
          <FeatureList tone="dark" />
        </div>
      );
    case 'i':
      return <DefaultPanel {...props} />;
  }
}
