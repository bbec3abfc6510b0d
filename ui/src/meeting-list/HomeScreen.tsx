// The home window's start page: the Start button with the profile picker,
// and the user's meetings grouped by day, with deletion and its undo.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { ConfirmDialog, buttonClass } from '../account/Dialog';
import { useDisplayTimeZone } from '../account/display-time-zone';
import { useAuth } from '../home/auth';
import {
  MEETING_FINISH_ACCEPTED,
  MEETING_FINISH_FAILED,
  MEETING_FINISHED,
  MEETING_FINISHING,
  MEETINGS_REFRESH,
} from '../home/dom-events';
import { meetingPath } from '../home/HomeEventBridge';
import { HomeTitleBar } from '../home/HomeTitleBar';
import { toast } from '../home/toasts';
import { StartMeetingButton } from '../meeting-start';
import { FINISH_FAILED_TOAST } from '../meeting-start/StartMeetingButton';
import { ProfilePicker, type ProfilePickerPlacement } from '../profiles/ProfilePicker';
import { FirstRunWizard } from '../settings';
import { setMeetingListSource } from '../settings/seams';
import { meetingActive, pendingMeetingFinishes } from '../shared/commands';
import { userErrorText } from '../shared/errors';
import { useLocalization } from '../shared/LocalizationProvider';
import { isShellPresent } from '../shared/platform';
import { deleteMeeting, listMeetings, MEETING_PAGE_SIZE, type MeetingListItem } from '../shared/meetings-api';
import { AutoMarkdownExport } from './auto-export';
import { groupByDay, rowDuration, startTime, usableTimeZone } from './day-groups';
import { IDLE_POLL_MS, MeetingListController, SAVING_LABEL_DELAY_MS, SCROLL_THRESHOLD_PX, UNDO_WINDOW_MS } from './meeting-list';

const UNTITLED = 'Без названия';
const LOADING = 'Загрузка встреч';
const REFRESHING = 'Обновляем список';

function useController(signOut: () => void, deleteFailed: () => void): MeetingListController {
  const callbacks = useRef({ signOut, deleteFailed });
  callbacks.current = { signOut, deleteFailed };
  const [controller] = useState(
    () =>
      new MeetingListController({
        listPage: (offset) => listMeetings({ limit: MEETING_PAGE_SIZE, offset, includeUnfinished: true }),
        pendingFinishes: pendingMeetingFinishes,
        deleteMeeting,
        signOut: () => callbacks.current.signOut(),
        deleteFailed: () => callbacks.current.deleteFailed(),
        setTimer: (fn, ms) => window.setTimeout(fn, ms),
        clearTimer: (handle) => window.clearTimeout(handle as number),
      }),
  );
  return controller;
}

function SavingLabel({ text }: { text: string }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = window.setTimeout(() => setShown(true), SAVING_LABEL_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, []);
  return shown ? <span className="rounded bg-muted px-1.5 py-0.5 text-xs text-muted-foreground">{text}</span> : null;
}

function MeetingRow({
  item,
  saving,
  timeZone,
  onOpen,
  onDelete,
}: {
  item: MeetingListItem;
  saving: boolean;
  timeZone: string | undefined;
  onOpen: () => void;
  onDelete: () => void;
}) {
  const { t } = useLocalization();
  const [menuOpen, setMenuOpen] = useState(false);
  const [cut, setCut] = useState(false);
  const titleRef = useRef<HTMLSpanElement>(null);
  const title = item.title || t(UNTITLED);
  useEffect(() => {
    const element = titleRef.current;
    if (element) setCut(element.scrollWidth > element.clientWidth);
  }, [title]);
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onOpen();
    }
  };
  return (
    <li data-meeting-row={item.id} className="group relative flex items-center gap-1 rounded-lg hover:bg-muted/60">
      <div
        role="button"
        tabIndex={0}
        onClick={onOpen}
        onKeyDown={onKey}
        className="flex min-w-0 flex-1 cursor-pointer items-center gap-3 rounded-lg px-3 py-2 focus-visible:outline focus-visible:outline-2 focus-visible:outline-ring"
      >
        <span ref={titleRef} title={cut ? title : undefined} className="min-w-0 flex-1 truncate text-sm font-medium">
          {title}
        </span>
        {saving && item.status !== 'finished' && <SavingLabel text={t('Сохраняем встречу')} />}
        {item.summaryStatus === 'generating' && (
          <span className="rounded bg-muted px-1.5 py-0.5 text-xs text-muted-foreground">{t('Формируем сводку')}</span>
        )}
        <span className="tabular-nums text-xs text-muted-foreground">{startTime(item, timeZone)}</span>
        <span className="w-16 text-right tabular-nums text-xs text-muted-foreground">{rowDuration(item.durationSec)}</span>
      </div>
      <div className="relative pr-2">
        <button
          type="button"
          aria-label={t('Действия со встречей')}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={(event) => {
            event.stopPropagation();
            setMenuOpen((open) => !open);
          }}
          className="rounded px-2 text-muted-foreground hover:bg-muted"
        >
          ⋯
        </button>
        {menuOpen && (
          <div role="menu" className="absolute right-0 z-10 mt-1 min-w-32 rounded-md border border-border bg-popover p-1 shadow-md">
            <button
              type="button"
              role="menuitem"
              onClick={(event) => {
                event.stopPropagation();
                setMenuOpen(false);
                onDelete();
              }}
              className="w-full rounded px-2 py-1 text-left text-sm text-destructive hover:bg-muted"
            >
              {t('Удалить')}
            </button>
          </div>
        )}
      </div>
    </li>
  );
}

function Skeleton() {
  const { t } = useLocalization();
  return (
    <div role="status" aria-label={t(LOADING)} className="flex flex-col gap-2 p-4">
      {[0, 1, 2, 3, 4].map((n) => (
        <div key={n} className="h-10 animate-pulse rounded-lg bg-muted" />
      ))}
    </div>
  );
}

export default function HomeScreen() {
  const { t, locale } = useLocalization();
  const navigate = useNavigate();
  const { logout } = useAuth();
  const accountZone = useDisplayTimeZone();
  const timeZone = usableTimeZone(accountZone);
  const controller = useController(
    () => void logout(),
    () => toast(t('Не удалось удалить встречу')),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const [confirming, setConfirming] = useState<MeetingListItem | null>(null);
  const [reviewState, setReviewState] = useState<string | undefined>(undefined);
  const rootRef = useRef<HTMLDivElement>(null);
  const translate = useRef(t);
  translate.current = t;
  const localeRef = useRef(locale);
  localeRef.current = locale;
  const [exporter] = useState(() => new AutoMarkdownExport(() => localeRef.current, (text) => translate.current(text)));

  useEffect(() => {
    void controller.load();
    // The wizard asks before the first load may have ended: then it reads the first page itself.
    setMeetingListSource(() =>
      controller.state.loadState === 'ready'
        ? Promise.resolve(controller.state.items)
        : listMeetings({ limit: MEETING_PAGE_SIZE, offset: 0, includeUnfinished: true }),
    );
    return () => {
      controller.dispose();
      setMeetingListSource(() => Promise.resolve([]));
    };
  }, [controller]);

  useEffect(() => {
    const recheck = () => void meetingActive().then((active) => controller.activeRead(active), () => {});
    // On "brivaneth:meetings-refresh" and on window focus: quiet.
    const onRefresh = () => {
      void controller.refreshAll();
      recheck();
    };
    const onVisible = () => {
      if (document.visibilityState !== 'visible') return;
      void controller.refreshAll({ progress: true });
      recheck();
    };
    const onAccepted = (event: Event) => {
      const id = (event as CustomEvent<unknown>).detail;
      if (typeof id !== 'string') return;
      exporter.expect(id);
      controller.finishAccepted(id);
    };
    const onFinished = (event: Event) => {
      const id = (event as CustomEvent<unknown>).detail;
      if (typeof id === 'string') controller.finished(id);
    };
    const onFinishing = () => controller.finishBegan();
    const onFinishFailed = (event: Event) => {
      const id = (event as CustomEvent<unknown>).detail;
      if (controller.finishFailedFor(id)) {
        recheck();
        return;
      }
      // Without a meeting id the Start button already shows the toast and
      // asks every view to refresh.
      if (id === null || id === undefined) return;
      void controller.refreshAll();
      recheck();
      toast(translate.current(FINISH_FAILED_TOAST));
    };
    const listeners: Array<[EventTarget, string, (event: Event) => void]> = [
      [window, MEETINGS_REFRESH, onRefresh],
      [window, 'focus', onRefresh],
      [document, 'visibilitychange', onVisible],
      [window, MEETING_FINISH_ACCEPTED, onAccepted],
      [window, MEETING_FINISHED, onFinished],
      [window, MEETING_FINISH_FAILED, onFinishFailed],
      [window, MEETING_FINISHING, onFinishing],
    ];
    for (const [target, name, handler] of listeners) target.addEventListener(name, handler);
    return () => {
      for (const [target, name, handler] of listeners) target.removeEventListener(name, handler);
    };
  }, [controller, exporter]);

  // Quiet polling while anything is still being saved or summarised.
  const polling = controller.needsPolling();
  useEffect(() => {
    if (!polling) return;
    const timer = window.setInterval(() => void controller.refreshAll(), IDLE_POLL_MS);
    return () => window.clearInterval(timer);
  }, [controller, polling]);

  useEffect(() => {
    if (!isShellPresent()) return;
    void exporter.observe(state.items, state.savingIds, state.loadState === 'ready');
  }, [exporter, state.items, state.savingIds, state.loadState]);

  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    const read = () => setReviewState(root.dataset.reviewState);
    read();
    const observer = new MutationObserver(read);
    observer.observe(root, { attributes: true, attributeFilter: ['data-review-state'] });
    return () => observer.disconnect();
  }, []);

  const visible = controller.visibleItems();
  const groups = useMemo(
    () => groupByDay(visible, Date.now(), timeZone, { today: t('Сегодня'), yesterday: t('Вчера'), locale }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [state.items, state.hiddenIds, timeZone, locale, t],
  );

  const onScroll = (element: HTMLElement) => {
    if (element.scrollHeight - element.scrollTop - element.clientHeight <= SCROLL_THRESHOLD_PX) void controller.loadOlder();
  };
  // A short first page never scrolls: ask for more while the list does not fill the view.
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (state.loadState === 'ready' && listRef.current) onScroll(listRef.current);
  });

  const open = (item: MeetingListItem) => {
    const finishing = state.savingIds.has(item.id) && item.status !== 'finished';
    void navigate(`${meetingPath(item.id)}${finishing ? '?finishing=1' : ''}`);
  };

  const confirmDelete = (item: MeetingListItem) => {
    setConfirming(null);
    controller.requestDelete(item.id);
    toast(t('Встреча удалена'), {
      id: `meeting-deleted:${item.id}`,
      duration: UNDO_WINDOW_MS,
      action: { label: t('Вернуть'), onClick: () => controller.undoDelete(item.id) },
    });
  };

  const match = /^profile-entry-([2-5])$/.exec(reviewState ?? '');
  const pickerPlace: ProfilePickerPlacement = match
    ? (['strip', 'card', 'panel', 'heading'] as const)[Number(match[1]) - 2]!
    : 'start';

  let body;
  if (state.finishFailed) {
    body = (
      <div role="alert" className="flex flex-1 flex-col items-center justify-center gap-3 p-8 text-center">
        <p className="text-sm">{t(FINISH_FAILED_TOAST)}</p>
        <button type="button" className={buttonClass.secondary} onClick={() => void controller.load()}>
          {t('Повторить')}
        </button>
      </div>
    );
  } else if (state.loadState === 'loading') {
    body = <Skeleton />;
  } else if (state.loadState === 'error') {
    body = (
      <div role="alert" className="flex flex-1 flex-col items-center justify-center gap-3 p-8 text-center">
        <p className="font-medium">{t('Не удалось загрузить встречи')}</p>
        <p className="text-sm text-muted-foreground">{userErrorText(state.error, t('Сервер недоступен'), t)}</p>
        <button type="button" className={buttonClass.secondary} onClick={() => void controller.load()}>
          {t('Повторить')}
        </button>
      </div>
    );
  } else if (visible.length === 0) {
    body = (
      <div data-meetings-empty className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-center">
        <p className="font-medium">{t('Пока нет встреч')}</p>
        <p className="max-w-md text-sm text-muted-foreground">
          {t('После разговора встреча появится здесь с транскриптом и итогом. Нажмите «Начать» вверху, чтобы записать первую.')}
        </p>
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col gap-4 px-4 pb-6">
        {groups.map((group) => (
          <section key={group.day} data-day={group.day} aria-label={group.heading}>
            <h2 className="px-3 pb-1 text-xs font-semibold uppercase tracking-wide text-muted-foreground">{group.heading}</h2>
            <ul className="flex flex-col">
              {group.items.map((item) => (
                <MeetingRow
                  key={item.id}
                  item={item}
                  saving={state.savingIds.has(item.id)}
                  timeZone={timeZone}
                  onOpen={() => open(item)}
                  onDelete={() => setConfirming(item)}
                />
              ))}
            </ul>
          </section>
        ))}
      </div>
    );
  }

  return (
    <div ref={rootRef} data-screen="meetings" className="flex h-screen flex-col bg-background text-foreground">
      <HomeTitleBar />
      {state.progress && <div role="progressbar" aria-label={t(REFRESHING)} className="h-0.5 w-full animate-pulse bg-primary" />}
      <header className="flex px-6 pt-4 pb-3">
        <StartMeetingButton finishing={state.finishing}>{pickerPlace === 'start' && <ProfilePicker placement="start" />}</StartMeetingButton>
      </header>
      {pickerPlace !== 'start' && (
        <div className="px-6 pb-3">
          <ProfilePicker placement={pickerPlace} />
        </div>
      )}
      <div
        ref={listRef}
        data-meetings-list
        className="flex min-h-0 flex-1 flex-col overflow-y-auto"
        onScroll={(event) => onScroll(event.currentTarget)}
      >
        {body}
      </div>
      {confirming !== null && (
        <ConfirmDialog
          title={t('Удалить встречу?')}
          description={`«${confirming.title || t(UNTITLED)}» ${t('будет удалена вместе со всей историей без возможности восстановления.')}`}
          confirmLabel={t('Удалить')}
          destructive
          onConfirm={() => confirmDelete(confirming)}
          onCancel={() => setConfirming(null)}
        />
      )}
      <FirstRunWizard />
    </div>
  );
}
