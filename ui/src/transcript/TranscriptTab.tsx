// The Transcript tab: the meeting's lines, rendered in windows of 120 from
// the bottom, sticking to the bottom while new lines arrive until the user
// scrolls away.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import {
  DRAFT_KEY,
  PRELOAD_DISTANCE_PX,
  RENDER_BATCH,
  copyTextOf,
  formatLineTime,
  isScrollKey,
  textParts,
} from './shown-lines';
import { speakerLabel, type ShownLine } from './timeline';

export const COPIED_FOR_MS = 1_200;
const BOTTOM_SLACK_PX = 1;
const SCROLLBAR_PX = 6;

function CopyButton({ text }: { text: string }) {
  const { t } = useLocalization();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      className="rounded px-1.5 text-xs text-muted-foreground hover:bg-accent"
      onClick={() => {
        navigator.clipboard
          ?.writeText(text)
          .then(() => setCopied(true))
          .catch((error: unknown) => console.warn('[overlay] copy failed:', error));
      }}
    >
      {copied ? t('Скопировано') : t('Скопировать')}
    </button>
  );
}

function Line({ line }: { line: ShownLine }) {
  const { t } = useLocalization();
  const draft = t(DRAFT_KEY);
  const { confirmed, provisional } = textParts(line);
  const mine = line.channel === 'M';
  return (
    <li data-line-id={line.id} data-channel={line.channel} className={`flex flex-col gap-0.5 ${mine ? 'items-end' : 'items-start'}`}>
      <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
        <span>{`${speakerLabel(line, t)} · ${formatLineTime(line.recordingMs ?? line.atMs)}`}</span>
        {line.draft && <span data-draft className="rounded bg-muted px-1">{draft}</span>}
        <CopyButton text={copyTextOf(line, draft)} />
      </div>
      <p
        className={`max-w-[85%] whitespace-pre-wrap break-words rounded-xl px-3 py-1.5 text-sm ${
          mine ? 'bg-primary/15 text-foreground' : 'bg-muted text-foreground'
        }`}
      >
        {confirmed}
        {provisional !== '' && <span data-provisional className="italic text-muted-foreground">{provisional}</span>}
      </p>
    </li>
  );
}

export function TranscriptTab({ lines }: { lines: readonly ShownLine[] }) {
  const { t } = useLocalization();
  const viewport = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const stuck = useRef(true);
  const anchor = useRef<{ id: string; offset: number } | null>(null);
  const [atBottom, setAtBottom] = useState(true);
  const [renderFrom, setRenderFrom] = useState(() => Math.max(0, lines.length - RENDER_BATCH));

  // While stuck to the bottom only the last window is rendered.
  const from = stuck.current ? Math.max(0, lines.length - RENDER_BATCH) : Math.min(renderFrom, Math.max(0, lines.length - 1));
  const rendered = lines.slice(from);

  const noteAnchor = useCallback(() => {
    const view = viewport.current;
    if (view === null) return;
    const top = view.getBoundingClientRect().top;
    for (const item of view.querySelectorAll<HTMLElement>('[data-line-id]')) {
      const box = item.getBoundingClientRect();
      if (box.bottom > top) {
        anchor.current = { id: item.dataset.lineId ?? '', offset: box.top - top };
        return;
      }
    }
    anchor.current = null;
  }, []);

  const release = useCallback(() => {
    if (!stuck.current) return;
    stuck.current = false;
    setRenderFrom(Math.max(0, lines.length - RENDER_BATCH));
    noteAnchor();
  }, [lines.length, noteAnchor]);

  const loadEarlierWhenNear = useCallback(() => {
    const view = viewport.current;
    const mark = sentinel.current;
    if (view === null || mark === null || stuck.current || from === 0) return;
    if (mark.getBoundingClientRect().bottom >= view.getBoundingClientRect().top - PRELOAD_DISTANCE_PX) {
      noteAnchor();
      setRenderFrom(Math.max(0, from - RENDER_BATCH));
    }
  }, [from, noteAnchor]);

  useLayoutEffect(() => {
    const view = viewport.current;
    if (view === null) return;
    if (stuck.current) {
      view.scrollTop = view.scrollHeight;
      return;
    }
    // Keep the first visible line where it was.
    const kept = anchor.current;
    if (kept === null) return;
    const item = view.querySelector<HTMLElement>(`[data-line-id="${CSS.escape(kept.id)}"]`);
    if (item === null) return;
    const shift = item.getBoundingClientRect().top - view.getBoundingClientRect().top - kept.offset;
    if (shift !== 0) view.scrollTop += shift;
  }, [lines, from]);

  const onScroll = () => {
    const view = viewport.current;
    if (view === null) return;
    const bottom = view.scrollHeight - view.scrollTop - view.clientHeight <= BOTTOM_SLACK_PX;
    if (bottom) stuck.current = true;
    setAtBottom(bottom);
    if (!stuck.current) {
      noteAnchor();
      loadEarlierWhenNear();
    }
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const view = viewport.current;
    if (view === null) return;
    const onScrollBar = event.clientX >= view.getBoundingClientRect().right - SCROLLBAR_PX;
    if (onScrollBar || event.button === 1) release();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (isScrollKey(event.key, event.target)) release();
  };

  const scrollDown = () => {
    const view = viewport.current;
    if (view === null) return;
    stuck.current = true;
    view.scrollTo({ top: view.scrollHeight, behavior: 'smooth' });
    setAtBottom(true);
  };

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div
        ref={viewport}
        data-transcript-view
        tabIndex={0}
        className="min-h-0 flex-1 overflow-y-auto px-3 py-2"
        onScroll={onScroll}
        onWheel={(event) => {
          if (event.deltaY < 0) release();
        }}
        onTouchMove={release}
        onPointerDown={onPointerDown}
        onKeyDown={onKeyDown}
      >
        {lines.length === 0 ? (
          <p className="mt-8 text-center text-sm text-muted-foreground">
            {t('Начните разговор, и здесь появится')}
            <br />
            {t('живой транскрипт.')}
          </p>
        ) : (
          <>
            <div ref={sentinel} data-transcript-sentinel aria-hidden className="h-px" />
            <ul className="flex flex-col gap-2">
              {rendered.map((line) => (
                <Line key={line.id} line={line} />
              ))}
            </ul>
          </>
        )}
      </div>
      {!atBottom && (
        <button
          type="button"
          onClick={scrollDown}
          className="absolute bottom-2 left-1/2 -translate-x-1/2 rounded-full bg-primary px-3 py-1 text-xs text-primary-foreground shadow"
        >
          {t('Прокрутить вниз')}
        </button>
      )}
    </div>
  );
}
