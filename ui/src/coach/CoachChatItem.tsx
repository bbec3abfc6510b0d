// One request in the chat: its tag and time, the question of a free request,
// the answer (typing dots, the paced reveal, or the final text), the
// screenshot that went with it and a copy button.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Icon } from '../home/Icon';
import { AnswerMarkdown } from '../shared/answer/AnswerMarkdown';
import { useLocalization } from '../shared/LocalizationProvider';
import { CopyButton } from '../transcript/CopyButton';
import { KINDS, copiedText, type ChatItemView } from './chat-items';
import { usePacedReveal } from './use-paced-reveal';

function TypingIndicator() {
  const { t } = useLocalization();
  return (
    <div role="status" aria-label={t('Ждём ответ')} className="flex gap-1 py-2">
      {[0, 1, 2].map((dot) => (
        <span key={dot} className="size-1.5 animate-pulse rounded-full bg-muted-foreground" style={{ animationDelay: `${dot * 150}ms` }} />
      ))}
    </div>
  );
}

// How long the shown text took to render, from this render to its commit.
function RevealedAnswer({ body }: { body: string }) {
  const cost = useRef(0);
  const shown = usePacedReveal(body, () => cost.current);
  const started = Date.now();
  useLayoutEffect(() => {
    cost.current = Date.now() - started;
    // Measured once per shown text, not on the renders in between.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);
  return <AnswerMarkdown text={shown} reveal streaming />;
}

// The screenshot's JPEG as a page-local address while the popup shows it.
function useJpegAddress(base64: string, wanted: boolean): string | null {
  const [address, setAddress] = useState<string | null>(null);
  useEffect(() => {
    if (!wanted) return;
    let made: string;
    try {
      const bytes = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
      made = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
    } catch (error) {
      console.warn('[overlay] screenshot preview failed:', error);
      return;
    }
    setAddress(made);
    return () => {
      URL.revokeObjectURL(made);
      setAddress(null);
    };
  }, [base64, wanted]);
  return address;
}

function ScreenshotPreview({ image }: { image: string }) {
  const { t } = useLocalization();
  const button = useRef<HTMLButtonElement>(null);
  const [bottom, setBottom] = useState<number | null>(null);
  const address = useJpegAddress(image, bottom !== null);
  const open = () => setBottom(button.current?.getBoundingClientRect().bottom ?? 0);
  const close = () => setBottom(null);
  const room = bottom === null ? 0 : window.innerHeight - bottom;
  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label={t('Превью скриншота')}
        className="rounded p-0.5 text-muted-foreground hover:bg-accent"
        onMouseEnter={open}
        onMouseLeave={close}
        onFocus={open}
        onBlur={close}
      >
        <Icon name="photo_camera" size={14} />
      </button>
      {bottom !== null && address !== null && (
        <div
          data-screenshot-popup
          className="pointer-events-none fixed z-50 flex justify-center rounded-md border border-border bg-background p-1 shadow-lg"
          style={{ top: bottom + 6, left: 8, right: 8, maxHeight: Math.max(140, room - 16) }}
        >
          <img
            src={address}
            alt={t('Скриншот')}
            className="max-w-full object-contain"
            style={{ maxHeight: Math.max(120, room - 24) }}
          />
        </div>
      )}
    </>
  );
}

export const CoachChatItem = memo(function CoachChatItem({ item, isLast }: { item: ChatItemView; isLast: boolean }) {
  const { t } = useLocalization();
  const kind = KINDS[item.kind];
  const blank = item.body.trim() === '';
  return (
    <li data-chat-item={item.id} data-pin-key={isLast ? item.id : undefined} className="flex flex-col gap-1 rounded-xl bg-muted/40 px-3 py-2">
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <span data-kind={item.kind} className={`flex items-center gap-1 rounded-full px-2 py-0.5 ${item.smart ? 'bg-primary/20 text-primary' : 'bg-muted'}`}>
          <Icon name={kind.icon} size={14} />
          {t(kind.label)}
        </span>
        <span data-when>{item.when}</span>
        <span className="ml-auto flex items-center gap-1">
          {item.screenshot !== undefined && <ScreenshotPreview image={item.screenshot} />}
          <CopyButton text={() => copiedText(item.body)} icons />
        </span>
      </div>
      {item.kind === 'freeform' && item.query !== undefined && item.query.trim() !== '' && (
        <p data-chat-query className="whitespace-pre-wrap text-sm font-medium">
          {item.query}
        </p>
      )}
      {item.streaming && blank ? <TypingIndicator /> : item.streaming ? <RevealedAnswer body={item.body} /> : <AnswerMarkdown text={item.body} />}
    </li>
  );
});
