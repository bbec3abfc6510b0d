// The overlay's meeting view: the top bar (record pill, mutes, End), the
// error banner, the tabs, the confirmation and audio dialogs.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { ChatPanel } from '../coach/ChatPanel';
import type { CoachSwitch } from '../coach/CoachSwitches';
import { CoachController } from '../coach/controller';
import { onDragMouseDown, overlayWindowControl, ResizeHandles, type OverlayWindowControl } from '../overlay-geometry';
import { useLocalization } from '../shared/LocalizationProvider';
import { formatDuration } from '../shared/format';
import { useShortcutContext, useShortcutTable } from '../shortcuts';
import { OverlaySettingsSync, type OverlaySettingsState } from '../settings/overlay-settings-sync';
import { OverlayTabs, type OverlayTab } from '../transcript/OverlayTabs';
import { shownLines } from '../transcript/shown-lines';
import { TranscriptTab } from '../transcript/TranscriptTab';
import { AudioRecoveryDialog } from './AudioRecoveryDialog';
import { ErrorBanner } from './ErrorBanner';
import { meetingCoachHost } from './coach-host';
import { MeetingConfirmDialog } from './MeetingConfirmDialog';
import { isCancelBinding, useOverlayShortcuts, type OverlayShortcutTargets } from './overlay-shortcuts';
import { MeetingRuntime, type RuntimeView } from './runtime';
import { ShortcutNotice, useNotice } from './ShortcutNotice';

const CONTROL = 'rounded-full px-3 py-1 text-xs font-medium disabled:opacity-50';

function TopBar({ runtime, view, windowControl }: { runtime: MeetingRuntime; view: RuntimeView; windowControl: OverlayWindowControl }) {
  const { t } = useLocalization();
  const { starting, running } = view.presented;
  const busy = view.finishing || view.clearing;
  const pillLabel = starting ? 'Запускаем запись' : running ? 'Поставить захват на паузу' : 'Возобновить захват';
  return (
    <header
      data-overlay-header
      className="flex items-center gap-2 border-b border-border px-3 py-2"
      onMouseDown={(event) => onDragMouseDown(windowControl, event)}
    >
      <button
        type="button"
        data-record-pill
        aria-label={t(pillLabel)}
        disabled={starting || busy}
        onClick={() => void runtime.toggleRun()}
        className={`${CONTROL} ${running ? 'bg-destructive text-white' : 'bg-muted'}`}
      >
        {starting ? t('Запускаем') : formatDuration(view.elapsedSec)}
      </button>
      <button type="button" disabled={busy} className={`${CONTROL} bg-muted`} onClick={() => void runtime.toggleMicMute()}>
        {t(view.micMuted ? 'Включить микрофон' : 'Выключить микрофон')}
      </button>
      <button type="button" disabled={busy} className={`${CONTROL} bg-muted`} onClick={() => void runtime.toggleSystemMute()}>
        {t(view.systemMuted ? 'Включить системный звук' : 'Выключить системный звук')}
      </button>
      <button
        type="button"
        aria-label={t('Завершить встречу')}
        title={t('Завершить встречу. Транскрипт и сводка сохранятся')}
        disabled={busy}
        onClick={() => runtime.openConfirm('end')}
        className={`${CONTROL} ml-auto bg-primary text-primary-foreground`}
      >
        {t('Завершить')}
      </button>
    </header>
  );
}

export function OverlayMeeting({
  runtime: given,
  coach: givenCoach,
  windowControl = overlayWindowControl,
}: {
  runtime?: MeetingRuntime;
  coach?: CoachController;
  windowControl?: OverlayWindowControl;
}) {
  const [tab, setTab] = useState<OverlayTab>('transcript');
  const [settings, setSettings] = useState<OverlaySettingsState | null>(null);
  // The device names are read when a start needs them.
  const sync = useMemo(() => new OverlaySettingsSync({ onChange: setSettings }), []);
  const coach = useMemo(() => givenCoach ?? new CoachController(), [givenCoach]);
  const runtime = useMemo(
    () =>
      given ??
      new MeetingRuntime({
        coach,
        devices: () => ({ micName: sync.state.values.mic_name, loopbackName: sync.state.values.loopback_name }),
      }),
    [given, sync, coach],
  );
  const view = useSyncExternalStore(runtime.subscribe, runtime.snapshot);
  const container = useRef<HTMLDivElement>(null);
  const targets: OverlayShortcutTargets = { quickAction: useRef(null), cancel: useRef(null) };
  const table = useShortcutTable();
  const notice = useNotice();
  useShortcutContext();
  useOverlayShortcuts({
    coach,
    targets,
    table,
    container,
    onWindowShortcut: windowControl.onWindowShortcut,
    onNotice: notice.show,
    coachDisabled: () => !runtime.meetingOpen || runtime.finishing || runtime.clearing,
  });
  const isCancelKey = useCallback((event: KeyboardEvent) => isCancelBinding(event, table), [table]);

  useEffect(() => {
    coach.attach(meetingCoachHost(runtime, sync, () => setTab('chat')));
    void sync.start();
    let stop: (() => void) | undefined;
    let stopCoach: (() => void) | undefined;
    let live = true;
    coach.start().then(
      (unlisten) => {
        if (live) stopCoach = unlisten;
        else unlisten();
      },
      (error: unknown) => console.warn('[overlay] coach failed to start:', error),
    );
    runtime.start().then(
      (unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      },
      (error: unknown) => console.error('[overlay] meeting runtime failed to start:', error),
    );
    return () => {
      live = false;
      stop?.();
      stopCoach?.();
      sync.stop();
    };
  }, [runtime, sync, coach]);

  useEffect(() => {
    void windowControl.positionTopCenter();
  }, [windowControl]);

  const lines = useMemo(() => shownLines(view.transcript, view.history.priorLines), [view.transcript, view.history.priorLines]);
  const values = settings?.values ?? sync.state.values;
  const switches = { smart: values.smart, screenshots_master: values.screenshots_master };
  const toggle = (field: CoachSwitch) => sync.update({ [field]: !sync.state.values[field] });

  return (
    <div ref={container} tabIndex={-1} className="flex h-screen flex-col bg-background text-foreground outline-none">
      <TopBar runtime={runtime} view={view} windowControl={windowControl} />
      <ErrorBanner runtime={runtime} view={view} />
      <ShortcutNotice text={notice.text} onDismiss={notice.dismiss} />
      <OverlayTabs
        selected={tab}
        onSelect={setTab}
        panels={{
          chat: (
            <ChatPanel
              coach={coach}
              active={tab === 'chat'}
              locked={view.finishing || view.clearing}
              callStartMs={view.transcript.callStartMs}
              switches={switches}
              onToggle={toggle}
              cancelRef={targets.cancel}
              quickActionRef={targets.quickAction}
              isCancelKey={isCancelKey}
            />
          ),
          transcript: <TranscriptTab lines={lines} active={tab === 'transcript'} />,
        }}
      />
      <MeetingConfirmDialog runtime={runtime} view={view} />
      {view.recoveryDialogVisible && <AudioRecoveryDialog runtime={runtime} />}
      <ResizeHandles control={windowControl} />
    </div>
  );
}
