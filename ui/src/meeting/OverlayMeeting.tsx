// The overlay's meeting view: the top bar (record pill, mutes, End), the
// error banner, the tabs, the confirmation and audio dialogs.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { onDragMouseDown, overlayWindowControl, ResizeHandles, type OverlayWindowControl } from '../overlay-geometry';
import { useLocalization } from '../shared/LocalizationProvider';
import { formatDuration } from '../shared/format';
import { OverlaySettingsSync } from '../settings/overlay-settings-sync';
import { OverlayTabs } from '../transcript/OverlayTabs';
import { shownLines } from '../transcript/shown-lines';
import { TranscriptTab } from '../transcript/TranscriptTab';
import { AudioRecoveryDialog } from './AudioRecoveryDialog';
import { ErrorBanner } from './ErrorBanner';
import { MeetingConfirmDialog } from './MeetingConfirmDialog';
import { MeetingRuntime, type RuntimeView } from './runtime';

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
  windowControl = overlayWindowControl,
}: {
  runtime?: MeetingRuntime;
  windowControl?: OverlayWindowControl;
}) {
  // The device names are read when a start needs them.
  const sync = useMemo(() => new OverlaySettingsSync({ onChange: () => {} }), []);
  const runtime = useMemo(
    () =>
      given ??
      new MeetingRuntime({
        devices: () => ({ micName: sync.state.values.mic_name, loopbackName: sync.state.values.loopback_name }),
      }),
    [given, sync],
  );
  const view = useSyncExternalStore(runtime.subscribe, runtime.snapshot);

  useEffect(() => {
    void sync.start();
    let stop: (() => void) | undefined;
    let live = true;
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
      sync.stop();
    };
  }, [runtime, sync]);

  useEffect(() => {
    void windowControl.positionTopCenter();
  }, [windowControl]);

  const lines = useMemo(() => shownLines(view.transcript, view.history.priorLines), [view.transcript, view.history.priorLines]);

  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      <TopBar runtime={runtime} view={view} windowControl={windowControl} />
      <ErrorBanner runtime={runtime} view={view} />
      <OverlayTabs panels={{ chat: <div data-chat-panel className="flex-1" />, transcript: <TranscriptTab lines={lines} /> }} />
      <MeetingConfirmDialog runtime={runtime} view={view} />
      {view.recoveryDialogVisible && <AudioRecoveryDialog runtime={runtime} />}
      <ResizeHandles control={windowControl} />
    </div>
  );
}
