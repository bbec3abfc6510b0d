// The Transcript tab: the meeting's lines, rendered in windows of 120 from
// the bottom, following the bottom while new lines arrive until the user
// scrolls away (the tabs' shared scroll container, without pin anchors).
import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { useLocalization } from '../shared/LocalizationProvider';
import {
  DRAFT_KEY,
  PRELOAD_DISTANCE_PX,
  RENDER_BATCH,
  copyTextOf,
  formatLineTime,
  textParts,
} from './shown-lines';
import { CopyButton } from './CopyButton';
import { PinnedScroll } from './PinnedScroll';
import { speakerLabel, type ShownLine } from './timeline';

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

export function TranscriptTab({ lines, active = true }: { lines: readonly ShownLine[]; active?: boolean }) {
  const { t } = useLocalization();
  const viewport = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const [following, setFollowing] = useState(true);
  const anchor = useRef<{ id: string; offset: number } | null>(null);
  const [renderFrom, setRenderFrom] = useState(() => Math.max(0, lines.length - RENDER_BATCH));

  // While following the bottom only the last window is rendered.
  const from = following ? Math.max(0, lines.length - RENDER_BATCH) : Math.min(renderFrom, Math.max(0, lines.length - 1));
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

  const onFollowingChange = useCallback(
    (next: boolean) => {
      if (!next) {
        setRenderFrom(Math.max(0, lines.length - RENDER_BATCH));
        noteAnchor();
      }
      setFollowing(next);
    },
    [lines.length, noteAnchor],
  );

  const onScroll = (view: HTMLDivElement) => {
    if (following) return;
    noteAnchor();
    const mark = sentinel.current;
    if (mark === null || from === 0) return;
    if (mark.getBoundingClientRect().bottom >= view.getBoundingClientRect().top - PRELOAD_DISTANCE_PX) {
      setRenderFrom(Math.max(0, from - RENDER_BATCH));
    }
  };

  // Keep the first visible line where it was when lines come or earlier ones are added.
  useLayoutEffect(() => {
    const view = viewport.current;
    const kept = anchor.current;
    if (view === null || following || kept === null) return;
    const item = view.querySelector<HTMLElement>(`[data-line-id="${CSS.escape(kept.id)}"]`);
    if (item === null) return;
    const shift = item.getBoundingClientRect().top - view.getBoundingClientRect().top - kept.offset;
    if (shift !== 0) view.scrollTop += shift;
  }, [lines, from, following]);

  return (
    <PinnedScroll
      active={active}
      viewRef={viewport}
      viewAttributes={{ 'data-transcript-view': '' }}
      className="px-3 py-2"
      onFollowingChange={onFollowingChange}
      onScroll={onScroll}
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
    </PinnedScroll>
  );
}
