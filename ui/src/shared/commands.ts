// Typed wrappers of the commands and events the views share. Each shapes its
// arguments (absent optional values go out as null) and has one fixed
// failure policy: rejected to the caller, or logged and settled.
import { emit, invoke, listen, type UnlistenFn } from './bridge';
import { platformFacts } from './platform';

// ---- records the wrappers hand back (owned by their subsystems)

export type CaptureStatus = Record<string, unknown>;

export interface ResumeCtx {
  elapsedSec: number;
  capSeconds: number;
  // Null for a new meeting the home window is still creating.
  meetingId: string | null;
}

export interface KbDoc {
  [field: string]: unknown;
}

// ---- argument shaping

const textOrNull = (value: string | null | undefined): string | null =>
  typeof value === 'string' && value !== '' ? value : null;

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);

// Whole seconds, never negative; null when there is no usable number.
export function finishDuration(durationSec: number | null | undefined): number | null {
  if (typeof durationSec !== 'number' || !Number.isFinite(durationSec)) return null;
  return Math.max(0, Math.round(durationSec));
}

export const MAX_CLEAR_DURATION_SEC = 86_400;

// Whole seconds held between 0 and one day.
export function clearDuration(durationSec: number): number {
  if (!Number.isFinite(durationSec)) return durationSec > 0 ? MAX_CLEAR_DURATION_SEC : 0;
  return Math.min(MAX_CLEAR_DURATION_SEC, Math.max(0, Math.round(durationSec)));
}

// Logs the failure with its label and lets the caller go on.
function logged(level: 'error' | 'warn', label: string): (error: unknown) => void {
  return (error) => {
    console[level](label, error);
  };
}

// Logs the failure with its label and still rejects.
function loggedThenRejected(label: string): (error: unknown) => never {
  return (error) => {
    console.error(label, error);
    throw error;
  };
}

// ---- capture

export interface StartCaptureOptions {
  micName?: string | null;
  loopbackName?: string | null;
  capSeconds?: number | null;
  recordingOffsetMs?: number | null;
}

export function startCapture(options: StartCaptureOptions = {}): Promise<CaptureStatus> {
  return invoke('start_capture', {
    micName: textOrNull(options.micName),
    loopbackName: textOrNull(options.loopbackName),
    capSeconds: orNull(options.capSeconds),
    recordingOffsetMs: orNull(options.recordingOffsetMs),
  });
}

export function stopCapture(deferPersistence = false): Promise<CaptureStatus> {
  return invoke('stop_capture', { deferPersistence });
}

export async function checkpointMeeting(durationSec: number, finishRequested = false): Promise<void> {
  await invoke('checkpoint_meeting', { durationSec, finishRequested });
}

export async function setMicMuted(muted: boolean): Promise<void> {
  await invoke('set_mic_muted', { muted }).catch(loggedThenRejected('setMicMuted invoke failed:'));
}

export async function setLoopbackMuted(muted: boolean): Promise<void> {
  await invoke('set_loopback_muted', { muted }).catch(loggedThenRejected('setLoopbackMuted invoke failed:'));
}

export function getStatus(): Promise<CaptureStatus> {
  return invoke('get_status');
}

export function listDevices(): Promise<unknown> {
  return invoke('list_devices');
}

export async function getAppVersion(): Promise<string> {
  try {
    return await invoke<string>('get_app_version');
  } catch {
    return '?';
  }
}

export function checkForUpdatesNow(): Promise<unknown> {
  return invoke('check_for_updates_now');
}

// ---- audio tests

export async function startAudioLevelTest(kind: string, device?: string | null): Promise<void> {
  await invoke('start_audio_level_test', { kind, device: orNull(device) });
}

export async function stopAudioLevelTest(): Promise<void> {
  await invoke('stop_audio_level_test').catch(logged('error', 'stopAudioLevelTest invoke failed:'));
}

export async function startMicTranscriptTest(
  device: string | null | undefined,
  languageHints: string[],
  sessionId?: number | null,
): Promise<void> {
  await invoke('start_mic_transcript_test', { device: orNull(device), languageHints, sessionId: orNull(sessionId) });
}

export async function stopMicTranscriptTest(sessionId?: number | null): Promise<void> {
  await invoke('stop_mic_transcript_test', { sessionId: orNull(sessionId) }).catch(
    logged('error', 'stopMicTranscriptTest invoke failed:'),
  );
}

export async function playTestChime(device?: string | null): Promise<void> {
  await invoke('play_test_chime', { device: orNull(device) });
}

// ---- account portal

export function spApiRequest<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  return invoke<T>('sp_api_request', { method, path, body: orNull(body) });
}

export function spUploadAvatar(fileName: string, mime: string, dataBase64: string): Promise<unknown> {
  return invoke('sp_upload_avatar', { fileName, mime, dataBase64 });
}

export function spDeleteAvatar(): Promise<unknown> {
  return invoke('sp_delete_avatar');
}

// ---- meeting state

export async function completeTrayExit(): Promise<void> {
  await invoke('complete_tray_exit');
}

export async function takePendingAutostart(): Promise<ResumeCtx | null> {
  try {
    return (await invoke<ResumeCtx | null>('take_pending_autostart')) ?? null;
  } catch {
    return null;
  }
}

export async function currentMeetingId(): Promise<string | null> {
  try {
    return (await invoke<string | null>('current_meeting_id')) ?? null;
  } catch {
    return null;
  }
}

export function pendingMeetingFinishes(): Promise<unknown> {
  return invoke('pending_meeting_finishes');
}

export function finishCurrentMeeting(options: { durationSec?: number | null; openDetail?: boolean } = {}): Promise<unknown> {
  return invoke('finish_current_meeting', {
    durationSec: finishDuration(options.durationSec),
    openDetail: options.openDetail ?? false,
  });
}

export function clearCurrentMeeting(durationSec: number): Promise<unknown> {
  return invoke('clear_current_meeting', { durationSec: clearDuration(durationSec) });
}

// ---- the home window's start

export async function prepareNextMeeting(): Promise<void> {
  await invoke('prepare_next_meeting');
}

// The start generation of the pending start it makes.
export function openOverlayForPendingStart(): Promise<number> {
  return invoke<number>('open_overlay', { meetingId: null, pendingStart: true });
}

// Opens the overlay to continue a finished meeting from where it stopped.
export async function openOverlayToResume(meetingId: string, resume: ResumeCtx): Promise<void> {
  await invoke('open_overlay', { meetingId, resume });
}

export async function bindPendingMeeting(startGeneration: number, meetingId: string): Promise<void> {
  await invoke('bind_pending_meeting', { startGeneration, meetingId });
}

export async function abortPendingMeeting(startGeneration: number): Promise<void> {
  await invoke('abort_pending_meeting', { startGeneration });
}

export async function takePendingMeetingStart(): Promise<boolean> {
  return (await invoke<boolean | null>('take_pending_meeting_start')) === true;
}

export async function meetingActive(): Promise<boolean> {
  return (await invoke<boolean | null>('meeting_active')) === true;
}

// ---- windows

export async function showHomeWindow(): Promise<void> {
  await invoke('show_home_window').catch(logged('warn', '[overlay] show_home_window failed:'));
}

export async function toggleHomeWindow(): Promise<void> {
  await invoke('toggle_home_window').catch(() => {});
}

export async function returnToActiveMeeting(): Promise<void> {
  await invoke('return_to_active_meeting');
}

// The overlay moves and sizes itself with the native geometry commands only
// where the shell says they exist, else with the window plugin.
export async function usesNativeGeometry(): Promise<boolean> {
  return (await platformFacts()).nativeGeometry;
}

// ---- knowledge base

export async function kbList(profileId: string): Promise<KbDoc[]> {
  const reply = await invoke<{ docs?: unknown } | null>('kb_list', { profileId });
  return Array.isArray(reply?.docs) ? (reply.docs as KbDoc[]) : [];
}

export async function kbDelete(docId: string, profileId: string): Promise<void> {
  await invoke('kb_delete', { docId, profileId });
}

export function kbDocText(docId: string, profileId: string): Promise<{ doc_name: string; text: string }> {
  return invoke('kb_doc_text', { docId, profileId });
}

export function kbUploadText(upload: {
  profileId: string;
  docName: string;
  text: string;
  originalBytes?: number;
}): Promise<unknown> {
  return invoke('meetings_api_request', {
    method: 'POST',
    path: '/api/kb/upload-text',
    body: {
      profile_id: upload.profileId,
      doc_name: upload.docName,
      text: upload.text,
      original_bytes: upload.originalBytes ?? 0,
    },
  });
}

// ---- Markdown export

export function defaultMarkdownDir(): Promise<string> {
  return invoke('default_markdown_dir');
}

export function pickMarkdownDir(): Promise<unknown> {
  return invoke('pick_markdown_dir');
}

export function openMarkdownDir(dir?: string | null): Promise<unknown> {
  return invoke('open_markdown_dir', { dir: orNull(dir) });
}

export function listExportedMarkdownIds(dir?: string | null): Promise<unknown> {
  return invoke('list_exported_markdown_ids', { dir: orNull(dir) });
}

export function writeMeetingMarkdown(file: {
  dir?: string | null;
  filename: string;
  meetingId: string;
  content: string;
}): Promise<unknown> {
  return invoke('write_meeting_markdown', {
    dir: orNull(file.dir),
    filename: file.filename,
    meetingId: file.meetingId,
    content: file.content,
  });
}

// ---- events

function onPayload<T>(event: string) {
  return (handler: (payload: T) => void): Promise<UnlistenFn> => listen<T>(event, (record) => handler(record.payload));
}

export const onUpdateStatus = onPayload<unknown>('update-status');
export const onAudioTestLevel = onPayload<unknown>('audio-test-level');
export const onMicTestEvent = onPayload<unknown>('mic-test-event');
export const onToneTranscriptDelta = onPayload<unknown>('tone-transcript-delta');
export const onCaptureStatus = onPayload<CaptureStatus>('capture-status');

export interface TranscriptRecoveryWarning {
  channel: 'M' | 'K';
  unprocessed_audio_ms: number;
  [field: string]: unknown;
}

export function isTranscriptRecoveryWarning(payload: unknown): payload is TranscriptRecoveryWarning {
  if (typeof payload !== 'object' || payload === null) return false;
  const { channel, unprocessed_audio_ms: unprocessed } = payload as Record<string, unknown>;
  return (
    (channel === 'M' || channel === 'K') &&
    typeof unprocessed === 'number' &&
    Number.isFinite(unprocessed) &&
    unprocessed > 0
  );
}

export function onTranscriptRecoveryWarning(
  handler: (warning: TranscriptRecoveryWarning) => void,
): Promise<UnlistenFn> {
  return listen('transcript-recovery-warning', (record) => {
    if (isTranscriptRecoveryWarning(record.payload)) handler(record.payload);
  });
}

// A handler that fails is logged; the listener stays.
function onSignal(event: string, label: string) {
  return (handler: () => void | Promise<void>): Promise<UnlistenFn> =>
    listen(event, () => {
      try {
        Promise.resolve(handler()).catch(logged('error', label));
      } catch (error) {
        console.error(label, error);
      }
    });
}

export const onStartMeeting = onSignal('start-meeting', '[overlay] start-meeting handler:');
export const onTrayExitRequested = onSignal('tray-exit-requested', '[overlay] tray-exit-requested handler:');
export const onProfilesActiveChanged = onSignal('profiles:active-changed', '[profiles] active-changed handler:');
export const onProfilesChanged = onSignal('profiles:changed', '[profiles] changed handler:');

export function emitProfilesActiveChanged(): Promise<void> {
  return emit('profiles:active-changed');
}

export function emitProfilesChanged(): Promise<void> {
  return emit('profiles:changed');
}

// ---- compound wrappers of the overlay

export async function openSettings(section = 'general'): Promise<void> {
  await showHomeWindow();
  await emit('open-settings', section).catch(logged('warn', '[overlay] emit open-settings failed:'));
}

// Neither failure stops the other step.
export async function openHomeAndCloseOverlay(): Promise<void> {
  await emit('open-home', null).catch(logged('warn', '[overlay] emit open-home failed:'));
  await invoke('close_overlay_window').catch(logged('error', '[overlay] close_overlay_window:'));
}

export async function reportFinishFailed(): Promise<void> {
  await emit('meeting-finish-failed', null).catch(logged('warn', '[overlay] emit meeting-finish-failed:'));
}

const BASE64_SLICE_BYTES = 32_768;

// Standard base64 of the file's bytes, turned into text a slice at a time so
// large files do not overflow the argument list of fromCharCode.
export async function fileToBase64(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let start = 0; start < bytes.length; start += BASE64_SLICE_BYTES) {
    binary += String.fromCharCode(...bytes.subarray(start, start + BASE64_SLICE_BYTES));
  }
  return btoa(binary);
}
