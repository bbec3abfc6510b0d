// The transcript tab: the loaded lines with older ones fetched while
// scrolling up (the first visible line kept in place), the search over the
// whole transcript in steps of 60 results, and copying one line.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { toast } from '../home/toasts';
import { useLocalization } from '../shared/LocalizationProvider';
import type { TranscriptLineRecord } from '../shared/meetings-api';
import { useCopiedFlag } from '../transcript/CopyButton';
import { DRAFT_KEY, lineSpeaker } from './copy-formats';
import type { DetailSnapshot } from './detail-controller';
import { matchParts, searchLines } from './transcript-pages';
import { lineTimeText } from './times';

export const OLDER_MARGIN_PX = 600;
export const SEARCH_STEP = 60;
export const SEARCH_MARGIN_PX = 800;

function Line({ line, baseTs, query }: { line: TranscriptLineRecord; baseTs: number; query: string }) {
  const { t } = useLocalization();
  const [copied, markCopied] = useCopiedFlag();
  const mine = line.channel === 'M';
  const copy = () => {
    const text = line.is_final ? line.text : `${t(DRAFT_KEY)}: ${line.text}`;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(() => {
        markCopied();
        toast(t('Строка скопирована'));
      })
      .catch(() => toast(t('Не удалось скопировать')));
  };
  return (
    <li data-line-id={line.id} data-channel={line.channel} data-final={line.is_final} className="group flex flex-col gap-1 px-4 py-1.5">
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <span className="font-medium text-foreground">{lineSpeaker(line, t)}</span>
        <span aria-hidden>·</span>
        <span className="tabular-nums">{lineTimeText(line, baseTs)}</span>
        <button
          type="button"
          data-copy-line
          aria-label={t('Копировать строку')}
          className="ml-auto rounded px-1.5 opacity-0 hover:bg-accent focus:opacity-100 group-hover:opacity-100 data-[copied]:opacity-100"
          data-copied={copied || undefined}
          onClick={copy}
        >
          {copied ? t('Скопировано') : t('Копировать')}
        </button>
      </div>
      <div
        data-line-text
        className={`w-fit max-w-[85%] whitespace-pre-wrap rounded-2xl px-3 py-2 text-sm ${mine ? 'bg-primary/10' : 'bg-muted'} ${line.is_final ? '' : 'italic'}`}
      >
        {!line.is_final && <span className="mr-1 text-muted-foreground">{t(DRAFT_KEY)}</span>}
        {matchParts(line.text, query).map((part, index) =>
          part.match ? (
            <mark key={index} className="rounded bg-yellow-200 px-0.5 text-foreground dark:bg-yellow-700">
              {part.text}
            </mark>
          ) : (
            part.text
          ),
        )}
      </div>
    </li>
  );
}

export function TranscriptPanel({
  view,
  query,
  onQuery,
  onLoadOlder,
  onRetryOlder,
  onSearchStart,
}: {
  view: DetailSnapshot;
  query: string;
  onQuery: (query: string) => void;
  onLoadOlder: () => Promise<void>;
  onRetryOlder: () => void;
  onSearchStart: () => void;
}) {
  const { t, locale } = useLocalization();
  const lines = view.state.transcript;
  const scroller = useRef<HTMLDivElement>(null);
  const anchor = useRef<{ id: string; top: number } | null>(null);
  const scrolledFirst = useRef(false);
  const [shown, setShown] = useState(SEARCH_STEP);
  const searching = query.trim() !== '';

  const results = useMemo(
    () => (searching ? searchLines(view.fullTranscript ?? lines, query) : []),
    [searching, view.fullTranscript, lines, query],
  );

  useEffect(() => {
    setShown(SEARCH_STEP);
    if (searching && scroller.current) scroller.current.scrollTop = 0;
  }, [query, searching]);

  useEffect(() => {
    if (searching) onSearchStart();
  }, [searching, onSearchStart]);

  // The newest line on first display.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (scrolledFirst.current || element === null || lines.length === 0 || searching) return;
    scrolledFirst.current = true;
    element.scrollTop = element.scrollHeight;
  }, [lines.length, searching]);

  // Older lines in: the remembered line goes back where it was.
  useLayoutEffect(() => {
    const element = scroller.current;
    const kept = anchor.current;
    if (element === null || kept === null) return;
    const line = element.querySelector<HTMLElement>(`[data-line-id="${CSS.escape(kept.id)}"]`);
    if (line === null) return;
    const top = line.getBoundingClientRect().top - element.getBoundingClientRect().top;
    element.scrollTop += top - kept.top;
  }, [lines]);

  const maybeLoadOlder = () => {
    const element = scroller.current;
    if (element === null || searching || view.olderCursor === null || view.olderLoad !== 'idle') return;
    const marker = element.querySelector<HTMLElement>('[data-older-marker]');
    if (marker === null) return;
    const box = element.getBoundingClientRect();
    if (marker.getBoundingClientRect().bottom < box.top - OLDER_MARGIN_PX) return;
    const first = [...element.querySelectorAll<HTMLElement>('[data-line-id]')].find((line) => line.getBoundingClientRect().bottom > box.top);
    anchor.current = first ? { id: first.dataset.lineId ?? '', top: first.getBoundingClientRect().top - box.top } : null;
    void onLoadOlder().finally(() => {
      anchor.current = null;
    });
  };

  // A marker already near the view (a short page) asks without a scroll.
  useEffect(() => {
    if (scrolledFirst.current) maybeLoadOlder();
  });

  const onScroll = () => {
    const element = scroller.current;
    if (element === null) return;
    if (searching) {
      if (element.scrollHeight - element.scrollTop - element.clientHeight <= SEARCH_MARGIN_PX && shown < results.length) {
        setShown((count) => count + SEARCH_STEP);
      }
      return;
    }
    if (scrolledFirst.current) maybeLoadOlder();
  };

  let status = '';
  if (searching) {
    if (view.recovering) status = t('Восстанавливаем обновление');
    else if (view.fullLoad === 'error') status = t('Поиск временно недоступен');
    else if (view.fullLoad === 'ready') {
      status = results.length > 0 ? `${new Intl.NumberFormat(locale).format(results.length)} ${t('найдено')}` : t('не найдено');
    } else status = t('Ищем...');
  }

  if (lines.length === 0 && view.state.detailsLoad === 'ready') {
    return <p className="px-6 py-8 text-center text-sm text-muted-foreground">{t('В этой встрече ничего не записано.')}</p>;
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {lines.length > 0 && (
        <div className="flex items-center gap-3 border-b border-border px-4 py-2">
          <input
            type="search"
            data-transcript-search
            value={query}
            onChange={(event) => onQuery(event.target.value)}
            placeholder={t('Поиск по транскрипту…')}
            aria-label={t('Поиск по транскрипту…')}
            className="min-w-0 flex-1 rounded-md border border-border bg-background px-3 py-1.5 text-sm outline-none focus:border-ring"
          />
          {status !== '' && (
            <span data-search-status role="status" className="shrink-0 text-xs text-muted-foreground">
              {status}
            </span>
          )}
        </div>
      )}
      <div ref={scroller} data-transcript-scroll onScroll={onScroll} className="min-h-0 flex-1 overflow-y-auto py-2">
        {searching ? (
          <ul data-search-results>
            {results.slice(0, shown).map((line) => (
              <Line key={line.id} line={line} baseTs={view.baseTs} query={query} />
            ))}
          </ul>
        ) : (
          <>
            <div data-older-marker className="h-px" />
            {view.olderLoad === 'loading' && <div role="status" className="mx-auto my-2 h-1 w-24 animate-pulse rounded bg-muted" />}
            {view.olderLoad === 'error' && (
              <div className="flex justify-center py-2">
                <button type="button" className="rounded-md border border-border px-3 py-1 text-sm hover:bg-accent" onClick={onRetryOlder}>
                  {t('Загрузить ранние реплики')}
                </button>
              </div>
            )}
            <ul data-transcript-lines>
              {lines.map((line) => (
                <Line key={line.id} line={line} baseTs={view.baseTs} query="" />
              ))}
            </ul>
          </>
        )}
      </div>
    </div>
  );
}
