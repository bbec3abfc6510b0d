// The route "/meetings/:id": one meeting with its header, the summary,
// transcript and chat tabs, and the footer that resumes it. With
// "?finishing=1" it first waits for the meeting to be saved and summarised.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { useDisplayTimeZone } from '../account/display-time-zone';
import { MEETINGS_REFRESH } from '../home/dom-events';
import { HomeTitleBar } from '../home/HomeTitleBar';
import { toast } from '../home/toasts';
import { usableTimeZone } from '../meeting-list/day-groups';
import type { SectionTexts } from '../meeting-email/email-compose';
import { userErrorText } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { countConfirmedWords, type ChatTurn, type ParsedSummary } from '../shared/meetings-api';
import { AskComposer } from './AskComposer';
import { ChatPanel } from './ChatPanel';
import { chatCopyText, summaryCopyText, transcriptCopyText } from './copy-formats';
import { FULL_TRANSCRIPT_FAILED, MEETING_CAP_SEC, MeetingDetailController, MIN_SUMMARY_WORDS } from './detail-controller';
import { programDetailServices } from './detail-services';
import { DETAIL_TABS, type DetailTab } from './detail-state';
import { EditableText } from './EditableText';
import { EmailButton } from './EmailButton';
import { RegenerateDialog } from './RegenerateDialog';
import type { RegenerateSelection } from './regenerate';
import { Spinner } from './Spinner';
import { SummaryPanel } from './SummaryPanel';
import { chatOrigin, durationMinutes, headerDateText } from './times';
import { TranscriptPanel } from './TranscriptPanel';

const TAB_LABELS: Record<DetailTab, string> = { summary: 'Сводка', transcript: 'Транскрипт', chat: 'Чат' };
const COPIED_TOASTS: Record<DetailTab, string> = { summary: 'Сводка скопирована', transcript: 'Транскрипт скопирован', chat: 'Чат скопирован' };
const LIMIT_TOOLTIP = 'Лимит обновлений сводки исчерпан: 3 в день.';
const CAP_TOOLTIP = '180 минут, это максимум для одной встречи, лимит исчерпан';

function useController(leave: () => void, translate: (text: string) => string): MeetingDetailController {
  const outside = useRef({ leave, translate });
  outside.current = { leave, translate };
  const [controller] = useState(
    () =>
      new MeetingDetailController(
        programDetailServices(
          () => outside.current.leave(),
          (text) => outside.current.translate(text),
        ),
      ),
  );
  return controller;
}

function Centered({ children }: { children: React.ReactNode }) {
  return <div className="flex flex-1 flex-col items-center justify-center gap-3 p-8 text-center">{children}</div>;
}

function Tabs({ active, onSelect }: { active: DetailTab; onSelect: (tab: DetailTab) => void }) {
  const { t } = useLocalization();
  const refs = useRef<Partial<Record<DetailTab, HTMLButtonElement | null>>>({});
  const onKey = (event: KeyboardEvent) => {
    const at = DETAIL_TABS.indexOf(active);
    const next =
      event.key === 'ArrowRight'
        ? DETAIL_TABS[(at + 1) % DETAIL_TABS.length]
        : event.key === 'ArrowLeft'
          ? DETAIL_TABS[(at + DETAIL_TABS.length - 1) % DETAIL_TABS.length]
          : event.key === 'Home'
            ? DETAIL_TABS[0]
            : event.key === 'End'
              ? DETAIL_TABS[DETAIL_TABS.length - 1]
              : undefined;
    if (next === undefined) return;
    event.preventDefault();
    onSelect(next);
    refs.current[next]?.focus();
  };
  return (
    <div role="tablist" aria-label={t('Разделы встречи')} className="flex gap-1" onKeyDown={onKey}>
      {DETAIL_TABS.map((tab) => (
        <button
          key={tab}
          ref={(element) => {
            refs.current[tab] = element;
          }}
          type="button"
          role="tab"
          id={`meeting-tab-${tab}`}
          aria-selected={active === tab}
          aria-controls={`meeting-panel-${tab}`}
          tabIndex={active === tab ? 0 : -1}
          onClick={() => onSelect(tab)}
          className={`rounded-md px-3 py-1.5 text-sm font-medium ${active === tab ? 'bg-accent text-foreground' : 'text-muted-foreground hover:bg-accent/60'}`}
        >
          {t(TAB_LABELS[tab])}
        </button>
      ))}
    </div>
  );
}

export default function MeetingDetailScreen() {
  const { t, locale } = useLocalization();
  const params = useParams();
  const [search] = useSearchParams();
  const navigate = useNavigate();
  const id = params.id;
  const finishing = search.get('finishing') === '1';
  const timeZone = usableTimeZone(useDisplayTimeZone());
  const controller = useController(
    () => void navigate('/', { replace: true }),
    (text) => t(text),
  );
  const view = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const { state } = view;
  const [query, setQuery] = useState('');
  const [regenerate, setRegenerate] = useState<{ error?: string; selection: RegenerateSelection; text: string; key: number } | null>(null);

  useEffect(() => {
    setQuery('');
    setRegenerate(null);
    void controller.open(id, finishing);
    return () => controller.dispose();
    // The finishing flag counts only when the id changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller, id]);

  useEffect(() => {
    const recheck = () => void controller.recheckActive();
    const onVisible = () => {
      if (document.visibilityState === 'visible') recheck();
    };
    window.addEventListener('focus', recheck);
    window.addEventListener(MEETINGS_REFRESH, recheck);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', recheck);
      window.removeEventListener(MEETINGS_REFRESH, recheck);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [controller]);

  const loadFullForSearch = useCallback(() => {
    void controller.loadFull().catch((error: unknown) => console.warn('[meeting] full transcript load failed:', error));
  }, [controller]);

  const meeting = state.meeting;
  const finished = meeting?.status === 'finished';
  const fewWords = state.detailsLoad === 'ready' && countConfirmedWords(state.transcript) < MIN_SUMMARY_WORDS;
  const onAddTurn = useCallback((turn: ChatTurn) => controller.dispatch({ type: 'appendTurn', turn }), [controller]);
  const onAskOpen = useCallback((open: boolean) => controller.dispatch({ type: 'setAsk', open }), [controller]);

  const copyTexts = useCallback(async (): Promise<SectionTexts> => {
    let lines;
    try {
      lines = await controller.loadFull();
    } catch (error) {
      toast(t(FULL_TRANSCRIPT_FAILED));
      throw error;
    }
    const now = controller.snapshot();
    return {
      summary: now.state.summary ? summaryCopyText(now.state.summary, t) : '',
      transcript: transcriptCopyText(lines, now.baseTs, t),
      chat: chatCopyText(now.state.turns, t),
    };
  }, [controller, t]);

  if (state.load === 'error') {
    const missing = id === undefined || id === '';
    return (
      <Screen>
        <Centered>
          <p role="alert" className="font-medium">
            {missing ? t('Встреча не указана') : t('Не удалось открыть встречу')}
          </p>
          {!missing && <p className="text-sm text-muted-foreground">{userErrorText(state.loadError, t('Не удалось загрузить встречу'), t)}</p>}
        </Centered>
      </Screen>
    );
  }
  if (state.load === 'loading' || meeting === null) {
    return (
      <Screen>
        <Centered>
          <Spinner />
        </Centered>
      </Screen>
    );
  }
  if (finishing && (meeting.status !== 'finished' || meeting.summary_status === 'generating')) {
    return (
      <Screen>
        <Centered>
          <Spinner />
          <p data-finishing-state role="status" className="text-sm">
            {meeting.status !== 'finished' ? t('Сохраняем встречу') : t('Формируем сводку встречи')}
          </p>
        </Centered>
      </Screen>
    );
  }

  const tab = state.activeTab;
  const hasContent =
    tab === 'summary' ? state.summary !== undefined : tab === 'transcript' ? state.transcript.length > 0 : state.turns.length > 0;
  const copyTab = async () => {
    try {
      let text: string;
      if (tab === 'summary') text = state.summary ? summaryCopyText(state.summary, t) : '';
      else if (tab === 'chat') text = chatCopyText(state.turns, t);
      else {
        let lines;
        try {
          lines = await controller.loadFull();
        } catch {
          toast(t(FULL_TRANSCRIPT_FAILED));
          return;
        }
        text = transcriptCopyText(lines, controller.snapshot().baseTs, t);
      }
      await navigator.clipboard.writeText(text);
      toast(t(COPIED_TOASTS[tab]));
    } catch {
      toast(t('Не удалось скопировать'));
    }
  };

  const limitReached = state.remainingToday === 0;
  const showRegenerate = tab === 'summary' && !(state.summary === undefined && fewWords);
  const runRegenerate = async (request: { instruction: string; detailLevel: 'standard' | 'concise' | 'detailed'; selection: RegenerateSelection; text: string }) => {
    (document.activeElement as HTMLElement | null)?.blur?.();
    setRegenerate((current) => current && { ...current, selection: request.selection, text: request.text, error: undefined });
    const error = await controller.regenerate({ initial: false, instruction: request.instruction, detailLevel: request.detailLevel });
    setRegenerate((current) => (current === null ? null : error === undefined ? null : { ...current, error }));
  };
  const minutes = durationMinutes(meeting.duration_sec);
  const dateText = headerDateText(meeting.started_at, locale, timeZone);
  const elapsed = typeof meeting.duration_sec === 'number' ? meeting.duration_sec : 0;
  const capped = elapsed >= MEETING_CAP_SEC;

  return (
    <Screen>
      <header className="flex flex-col gap-1 px-6 pt-4">
        <p data-meeting-date className="text-xs text-muted-foreground">
          {dateText}
          {minutes !== undefined && ` · ${t('{count} мин', { count: minutes })}`}
        </p>
        <h1 className="-mx-2 text-xl font-semibold">
          <EditableText value={meeting.title ?? ''} label={t('Название встречи')} onSave={(title) => void controller.saveTitle(title)}>
            {(meeting.title ?? '').trim() || t('Без названия')}
          </EditableText>
        </h1>
      </header>
      <div className="flex flex-wrap items-center gap-2 border-b border-border px-6 py-2">
        <Tabs active={tab} onSelect={(next) => controller.dispatch({ type: 'setTab', tab: next })} />
        <div className="ml-auto flex items-center gap-2">
          {showRegenerate && (
            <span title={limitReached ? t(LIMIT_TOOLTIP) : t('Перегенерировать сводку')}>
              <button
                type="button"
                data-regenerate
                disabled={state.summaryBusy || limitReached}
                aria-label={limitReached ? t('Обновить сводку, лимит 3 обновления в день исчерпан') : undefined}
                onClick={() => setRegenerate((current) => ({ selection: {}, text: '', ...(current?.error ? current : {}), key: Date.now() }))}
                className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:cursor-not-allowed disabled:opacity-50"
              >
                {state.summaryBusy ? t('Готовим...') : t('Обновить')}
              </button>
            </span>
          )}
          <EmailButton meetingId={meeting.id} meetingTitle={meeting.title ?? ''} summaryBusy={state.summaryBusy} loadEmailTexts={copyTexts} />
          <button
            type="button"
            data-copy-tab
            disabled={!hasContent}
            onClick={() => void copyTab()}
            className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:cursor-not-allowed disabled:opacity-50"
          >
            {t('Копировать')}
          </button>
        </div>
      </div>
      {state.detailsLoad === 'error' && (
        <div role="alert" className="flex items-center gap-3 border-b border-border bg-muted/50 px-6 py-2 text-sm">
          <span>{t('Не удалось загрузить транскрипт и чат')}</span>
          <button type="button" className="rounded-md border border-border px-3 py-1 hover:bg-accent" onClick={controller.retryDetails}>
            {t('Попробовать снова')}
          </button>
        </div>
      )}
      <main id={`meeting-panel-${tab}`} role="tabpanel" aria-labelledby={`meeting-tab-${tab}`} className="flex min-h-0 flex-1 flex-col">
        {tab === 'summary' && (
          <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
            {state.summary === undefined && state.detailsLoad === 'loading' && !state.summaryBusy ? (
              <div className="px-2 py-4">
                <Spinner />
              </div>
            ) : (
              <SummaryPanel
                summary={state.summary}
                busy={state.summaryBusy}
                finished={finished}
                fewWords={fewWords}
                summaryError={state.summaryError}
                onChange={(summary: ParsedSummary) => void controller.saveSummary(summary)}
                onRetry={() => void controller.regenerate({ initial: true })}
              />
            )}
          </div>
        )}
        {tab === 'transcript' && (
          <TranscriptPanel
            view={view}
            query={query}
            onQuery={setQuery}
            onLoadOlder={() => controller.loadOlder()}
            onRetryOlder={controller.retryOlder}
            onSearchStart={loadFullForSearch}
          />
        )}
        {tab === 'chat' && (
          <div className="min-h-0 flex-1 overflow-y-auto">
            <ChatPanel turns={state.turns} origin={chatOrigin(view.baseTs, state.transcript[0]?.ts_ms, meeting.started_at)} baseTs={view.baseTs} />
          </div>
        )}
      </main>
      <footer className="flex items-center gap-3 border-t border-border px-6 py-3">
        <span title={view.meetingRunning ? undefined : capped ? t(CAP_TOOLTIP) : t('Запись продолжится с того же места')}>
          <button
            type="button"
            data-resume
            disabled={!view.meetingRunning && (capped || view.resuming)}
            onClick={() =>
              void (view.meetingRunning ? controller.returnToMeeting() : controller.resume()).then((error) => {
                if (error !== undefined) toast(t(error));
              })
            }
            className="rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:bg-primary/90 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {view.meetingRunning ? t('Вернуться во встречу') : t('Продолжить')}
          </button>
        </span>
        <div className="min-w-0 flex-1">
          <AskComposer meetingId={meeting.id} turns={state.turns} baseTs={view.baseTs} onTurnAdded={onAddTurn} onOpenChange={onAskOpen} />
        </div>
      </footer>
      {regenerate !== null && (
        <RegenerateDialog
          key={regenerate.key}
          busy={state.summaryBusy}
          error={regenerate.error}
          initialSelection={regenerate.selection}
          initialText={regenerate.text}
          onRun={(request) => void runRegenerate(request)}
          onClose={() => setRegenerate(null)}
        />
      )}
    </Screen>
  );
}

function Screen({ children }: { children: React.ReactNode }) {
  const { id } = useParams();
  return (
    <div data-screen="meeting-detail" data-meeting-id={id} className="flex h-screen flex-col bg-background text-foreground">
      <HomeTitleBar />
      {children}
    </div>
  );
}
