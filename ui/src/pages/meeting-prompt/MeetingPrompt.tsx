// The meeting prompt's card: offers to turn the assistant on for a meeting
// that seems to have started, or to go away; it closes itself after 15 s.
// In preview mode (review=1) it shows its states and calls nothing.
import { useCallback, useEffect, useState, type CSSProperties } from 'react';
import { invoke } from '../../shared/bridge';
import { useLocalization } from '../../shared/LocalizationProvider';
import type { PromptQuery } from './prompt-query';

export const PROMPT_LIFETIME_MS = 15_000;
// Where the bar stands when frozen with static=1.
const STATIC_WIDTH = '64%';

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// The product's mark: a microphone on a rounded square, dark on light or light on dark.
function PromptIcon({ dark }: { dark: boolean }) {
  const back = dark ? '#f5f5f5' : '#111111';
  const fore = dark ? '#111111' : '#f5f5f5';
  return (
    <svg width="32" height="32" viewBox="0 0 32 32" aria-hidden="true" data-icon-variant={dark ? 'dark' : 'light'}>
      <rect width="32" height="32" rx="8" fill={back} />
      <rect x="12.5" y="7" width="7" height="12" rx="3.5" fill={fore} />
      <path d="M9.5 15.5a6.5 6.5 0 0 0 13 0M16 22v3.5" stroke={fore} strokeWidth="2" fill="none" strokeLinecap="round" />
    </svg>
  );
}

// Runs down from full width to nothing; stands still under reduced motion,
// and at 64 % with static=1.
function Countdown({ error, frozenAt }: { error: boolean; frozenAt: string | null }) {
  const [started, setStarted] = useState(false);
  // One frame at full width, then the transition runs down to nothing.
  useEffect(() => {
    if (frozenAt !== null) return;
    const frame = requestAnimationFrame(() => requestAnimationFrame(() => setStarted(true)));
    return () => cancelAnimationFrame(frame);
  }, [frozenAt]);
  const style: CSSProperties =
    frozenAt !== null
      ? { width: frozenAt }
      : { width: started ? '0%' : '100%', transition: started ? `width ${PROMPT_LIFETIME_MS}ms linear` : undefined };
  return (
    <div
      data-testid="meeting-prompt-countdown"
      className={`absolute left-0 top-0 h-[3px] ${error ? 'bg-destructive' : 'bg-primary'}`}
      style={style}
    />
  );
}

export function MeetingPrompt({ query, dark }: { query: PromptQuery; dark: boolean }) {
  const { t } = useLocalization();
  const preview = query.review;
  const [busy, setBusy] = useState(preview && query.state === 'busy');
  const [error, setError] = useState(preview && query.state === 'error');
  const frozenAt = query.static ? STATIC_WIDTH : prefersReducedMotion() ? '100%' : null;

  const accept = useCallback(() => {
    if (busy || preview) return;
    setBusy(true);
    setError(false);
    invoke('accept_meeting_prompt').then(
      // The window closes by itself.
      () => undefined,
      (failure: unknown) => {
        console.error('[meeting-prompt] accept failed:', failure);
        setBusy(false);
        setError(true);
      },
    );
  }, [busy, preview]);

  const dismiss = useCallback(() => {
    if (busy || preview) return;
    invoke('dismiss_meeting_prompt').catch((failure: unknown) => console.error('[meeting-prompt] dismiss failed:', failure));
  }, [busy, preview]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') dismiss();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [dismiss]);

  const title = t(error ? 'Не удалось включить ассистента' : 'Похоже, началась встреча');
  const description = t(error ? 'Попробуйте ещё раз или откройте приложение.' : 'Включить ассистента, чтобы записать встречу?');
  const action = busy ? t('Включаем') : error ? t('Попробовать снова') : t('Включить');

  return (
    <div
      role="dialog"
      aria-labelledby="meeting-prompt-title"
      aria-describedby="meeting-prompt-description"
      className="relative grid h-screen grid-cols-[32px_minmax(0,1fr)_108px_32px] items-center gap-2 overflow-hidden rounded-[var(--radius)] border border-border bg-card py-2 pl-3 pr-2 text-card-foreground"
    >
      <Countdown error={error} frozenAt={frozenAt} />
      <PromptIcon dark={dark} />
      <div role={error ? 'alert' : undefined} className="min-w-0">
        <p id="meeting-prompt-title" className="truncate text-[15px] font-semibold leading-tight">
          {title}
        </p>
        <p id="meeting-prompt-description" className="truncate text-[13px] leading-tight text-muted-foreground">
          {description}
        </p>
        <span className="sr-only">{t('Закроется через 15 секунд')}</span>
      </div>
      <button
        type="button"
        data-testid="meeting-prompt-action"
        onClick={accept}
        disabled={busy}
        aria-busy={busy}
        className="inline-flex h-8 w-[108px] items-center justify-center gap-1.5 truncate rounded-md bg-primary px-2 text-[13px] font-medium text-primary-foreground disabled:opacity-70"
      >
        {busy ? <span aria-hidden="true" className="size-3.5 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent" /> : null}
        <span className="truncate">{action}</span>
      </button>
      <button
        type="button"
        data-testid="meeting-prompt-close"
        onClick={dismiss}
        disabled={busy}
        aria-label={t('Не сейчас')}
        className="inline-flex size-8 items-center justify-center rounded-md text-muted-foreground hover:bg-muted disabled:opacity-50"
      >
        <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
          <path d="M2 2l10 10M12 2L2 12" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
        </svg>
      </button>
    </div>
  );
}
