import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTrayExitFlow } from '../overlay-exit';
import { IDLE_STATUS } from './capture-status';
import { COACH_CONTEXT_UNAVAILABLE, HISTORY_ERROR } from './history';
import { MeetingRuntime } from './runtime';
import { shownLines } from '../transcript/shown-lines';
import { healthy, installFakeProgram, stopped, type FakeProgram } from './testing/fake-program';

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const SNAPSHOT = 'a'.repeat(64);
const T0 = Date.parse('2026-01-05T10:00:00Z');

let program: FakeProgram;
let runtime: MeetingRuntime;
let report: ReturnType<typeof vi.fn>;
let stop: () => void;

const flush = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

function serveHistory(lines: unknown[] = [], turns: unknown[] = [], liveCursor: string | null = 'live:1') {
  program.api.set(`GET /api/meetings/${MEETING}/turns/page`, () => ({ turns, snapshot: SNAPSHOT, next_cursor: null }));
  program.api.set(`GET /api/meetings/${MEETING}/transcript/page`, (args) =>
    String(args.path).includes('after=')
      ? { lines: [], older_cursor: null, live_cursor: liveCursor, has_more_older: false, has_more_newer: false }
      : { lines, older_cursor: null, live_cursor: liveCursor, has_more_older: false, has_more_newer: false },
  );
}

async function boot() {
  runtime = new MeetingRuntime({ report: report as never, trayExit: createTrayExitFlow(() => ({ finishRunning: () => runtime.finishing, clearRunning: () => runtime.clearing, finishForTrayExit: () => runtime.finishMeeting(true) }), { wait: (ms) => new Promise((r) => setTimeout(r, ms)) }) });
  stop = await runtime.start();
}

async function begin(ctx: { elapsedSec: number; capSeconds: number | null; meetingId: string | null }) {
  program.autostart.push(ctx as Record<string, unknown>);
  program.bridge.emit('start-meeting', null);
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(T0);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  program = installFakeProgram();
  serveHistory();
  report = vi.fn();
});

afterEach(() => {
  stop?.();
  program.bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('history restore', () => {
  it('succeeds on the retry 400 ms after a failure', async () => {
    program.api.clear();
    serveHistory([{ id: 1, meeting_id: MEETING, channel: 'K', text: 'saved', is_final: true, ts_ms: T0, stream_id: 's0', source_event_ids: ['e'] }]);
    let failures = 1;
    const turns = program.api.get(`GET /api/meetings/${MEETING}/turns/page`)!;
    program.api.set(`GET /api/meetings/${MEETING}/turns/page`, (args) => {
      if (failures-- > 0) throw 'HTTP 503: {}';
      return turns(args);
    });
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    expect(runtime.history.historyLoading).toBe(true);
    expect(program.count('start_capture')).toBe(0);
    await flush(399);
    expect(runtime.history.historyLoading).toBe(true);
    await flush(1);
    expect(runtime.history.priorLines.map((line) => line.text)).toEqual(['saved']);
    expect(runtime.history.historyError).toBeNull();
    expect(runtime.history.ready).toBe(true);
    expect(program.count('start_capture')).toBe(1);
  });

  it('shows the history message after two failures while capture goes on', async () => {
    program.api.clear();
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    await flush(400);
    expect(runtime.history.historyError).toBe(HISTORY_ERROR);
    expect(runtime.captureStatus.running).toBe(true);
    expect(report).toHaveBeenCalledWith(expect.any(String), 'warning', 'resume_history_restore');
    const asked = expect(runtime.history.ensureCoachReady()).rejects.toThrow(COACH_CONTEXT_UNAVAILABLE);
    await flush(400);
    await asked;
  });

  it('takes a page with replace_snapshot in place of the lines from replace_from_ms on', async () => {
    const line = (id: number, ts: number) => ({ id, meeting_id: MEETING, channel: 'M', text: `l${id}`, is_final: true, ts_ms: ts, stream_id: 's0', source_event_ids: [`e${id}`] });
    serveHistory([line(1, 100), line(2, 200), line(3, 300)]);
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    program.api.set(`GET /api/meetings/${MEETING}/transcript/page`, () => ({
      lines: [line(9, 250)],
      live_cursor: 'live:2',
      replace_snapshot: true,
      replace_from_ms: 200,
    }));
    await flush(1500);
    expect(runtime.history.historyLines.map((l) => l.id)).toEqual([1, 9]);
    expect(runtime.history.liveCursor).toBe('live:2');
    expect(program.argsOf('meetings_api_request').at(-1)?.path).toContain('after=live%3A1');
  });

  it('fails coach requests with coach_context_unavailable when a new meeting id never comes', async () => {
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: null });
    expect(runtime.captureStatus.running).toBe(true);
    const asked = runtime.history.ensureCoachReady();
    const outcome = expect(asked).rejects.toThrow(COACH_CONTEXT_UNAVAILABLE);
    await flush(45_000);
    await outcome;
    const polls = program.count('current_meeting_id');
    expect(polls).toBeGreaterThan(400);
    await flush(1000);
    expect(program.count('current_meeting_id')).toBe(polls);
    expect(runtime.captureStatus.running).toBe(true);
  });

  it('loads the history once the new meeting id arrives', async () => {
    serveHistory([{ id: 4, meeting_id: MEETING, channel: 'M', text: 'mine', is_final: true, ts_ms: T0, stream_id: 's', source_event_ids: ['e4'] }]);
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: null });
    await flush(40_000);
    program.meetingId = MEETING;
    await flush(100);
    expect(runtime.history.priorLines.map((line) => line.text)).toEqual(['mine']);
    await expect(runtime.history.ensureCoachReady()).resolves.toBeUndefined();
  });
});

describe('a resumed meeting', () => {
  it('shows its saved lines before the live ones, none twice', async () => {
    const saved = (id: number, stream: string, text: string) => ({
      id,
      meeting_id: MEETING,
      channel: 'M',
      text,
      is_final: true,
      ts_ms: T0 - 60_000 + id,
      recording_ms: id * 1000,
      stream_id: stream,
      segment_id: `g${id}`,
      source_event_ids: [`e${id}`],
    });
    serveHistory([saved(1, 'old', 'earlier'), saved(2, 'live', 'live saved')]);
    await boot();
    await begin({ elapsedSec: 30, capSeconds: null, meetingId: MEETING });
    program.bridge.emit('tone-transcript-delta', {
      channel: 'M',
      timeline: 'capture-v2',
      stream_id: 'live',
      message_seq: 1,
      session_seq: 1,
      tokens: [{ text: 'now', recording_ms: 31_000, segment_id: 'g9', event_id: 'e9', is_final: true }],
    });
    await flush();
    const lines = shownLines(runtime.transcript, runtime.history.priorLines).map((line) => line.text);
    expect(lines).toEqual(['earlier', 'now']);
  });
});

describe('the capture loop', () => {
  it('sends the stop after a start that a pause overtook', async () => {
    await boot();
    let release: (value: unknown) => void = () => {};
    program.override('start_capture', () => new Promise((resolve) => (release = resolve)));
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    void runtime.toggleRun();
    await flush();
    expect(program.count('stop_capture')).toBe(0);
    release(healthy());
    await flush();
    expect(program.argsOf('stop_capture')).toEqual([{ deferPersistence: false }]);
    expect(runtime.captureStatus.running).toBe(false);
    expect(runtime.desiredCapture).toBeNull();
  });

  it('lets a status event during a command win over its reply', async () => {
    await boot();
    let release: (value: unknown) => void = () => {};
    program.override('start_capture', () => new Promise((resolve) => (release = resolve)));
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    program.bridge.emit('capture-status', healthy({ loopback_ok: false }));
    release(healthy());
    await flush();
    expect(runtime.captureStatus.loopback_ok).toBe(false);
  });

  it('resets elapsedSec on an unconfirmed start and says so', async () => {
    await boot();
    program.override('start_capture', () => stopped());
    await begin({ elapsedSec: 42, capSeconds: null, meetingId: MEETING });
    expect(runtime.elapsedSec).toBe(42);
    expect(runtime.captureStatus.error).toBe('Захват не подтвердил запуск');
    expect(runtime.snapshot().presented.error).toBe('Захват не подтвердил запуск');
  });

  it('starts a resumed meeting with its cap and offset, and leaves pauses out of the recording time', async () => {
    await boot();
    await begin({ elapsedSec: 125, capSeconds: 3600, meetingId: MEETING });
    expect(program.argsOf('start_capture')[0]).toMatchObject({ capSeconds: 3600, recordingOffsetMs: 125_000 });
    await flush(20_000);
    await runtime.toggleRun();
    await flush(30_000);
    await runtime.toggleRun();
    expect(program.argsOf('start_capture')[1]).toMatchObject({ capSeconds: 3725 - 145, recordingOffsetMs: 145_000 });
  });

  it('saves a checkpoint every 10 s with the total duration', async () => {
    await boot();
    await begin({ elapsedSec: 5, capSeconds: null, meetingId: MEETING });
    await flush(20_000);
    expect(program.argsOf('checkpoint_meeting')).toEqual([
      { durationSec: 15, finishRequested: false },
      { durationSec: 25, finishRequested: false },
    ]);
    program.override('checkpoint_meeting', () => {
      throw 'disk full';
    });
    await flush(10_000);
    expect(report).toHaveBeenCalledWith(expect.stringContaining('disk full'), 'error', 'meeting_checkpoint');
  });

  it('refuses to begin or start after an unacknowledged transcript', async () => {
    program.status = stopped({ issue_code: 'stt_persistence_failed' });
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    expect(program.count('start_capture')).toBe(0);
    await expect(runtime.setCapture(true)).rejects.toThrow('transcript persistence was not acknowledged');
  });

  it('mutes each channel by its own command, and a new meeting unmutes both', async () => {
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    await runtime.toggleMicMute();
    await runtime.toggleSystemMute();
    expect([program.argsOf('set_mic_muted').at(-1), program.argsOf('set_loopback_muted').at(-1)]).toEqual([{ muted: true }, { muted: true }]);
    expect([runtime.micMuted, runtime.systemMuted]).toEqual([true, true]);
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    expect([program.argsOf('set_mic_muted').at(-1), program.argsOf('set_loopback_muted').at(-1)]).toEqual([{ muted: false }, { muted: false }]);
    expect([runtime.micMuted, runtime.systemMuted]).toEqual([false, false]);
  });

  it.each(['set_mic_muted', 'set_loopback_muted'])('does not start capture when %s fails at the start', async (command) => {
    program.override(command, () => {
      throw 'no';
    });
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    expect(runtime.prepareError).toBe('Не удалось подготовить аудиоканалы. Повторите запуск встречи.');
    expect(program.count('start_capture')).toBe(0);
  });

  it('shows a failed mute and clears it on success', async () => {
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    program.override('set_mic_muted', () => {
      throw 'no';
    });
    await runtime.toggleMicMute();
    expect([runtime.micMuted, runtime.prepareError]).toEqual([false, 'Не удалось изменить состояние микрофона. Повторите.']);
    await runtime.toggleSystemMute();
    expect([runtime.systemMuted, runtime.prepareError]).toEqual([true, null]);
  });
});

describe('automatic recovery', () => {
  async function running() {
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    expect(runtime.captureStatus.running).toBe(true);
  }

  it('restarts at 0.3, 1.8 and 5.8 s and stops once healthy', async () => {
    await running();
    program.override('start_capture', () => stopped({ issue_code: 'mic_disconnected' }));
    program.status = stopped({ issue_code: 'mic_disconnected' });
    program.bridge.emit('capture-status', program.status);
    expect(runtime.snapshot().presented).toMatchObject({ starting: true, error: null });
    const starts = () => program.count('start_capture');
    await flush(299);
    expect(starts()).toBe(1);
    await flush(1);
    expect(starts()).toBe(2);
    await flush(1500);
    expect(starts()).toBe(3);
    program.override('start_capture', () => healthy());
    await flush(4000);
    expect(starts()).toBe(4);
    expect(runtime.recovery.autoRecovering).toBe(false);
    expect(runtime.snapshot().recoveryDialogVisible).toBe(false);
  });

  it('stops the run once the device is back after the second restart', async () => {
    await running();
    program.override('start_capture', () => stopped({ issue_code: 'mic_disconnected' }));
    program.status = stopped({ issue_code: 'mic_disconnected' });
    program.bridge.emit('capture-status', program.status);
    await flush(1800);
    expect(program.count('start_capture')).toBe(3);
    program.override('start_capture', () => healthy());
    program.status = healthy();
    program.bridge.emit('capture-status', program.status);
    await flush(10_000);
    expect(program.count('start_capture')).toBe(3);
    expect(runtime.snapshot().recoveryDialogVisible).toBe(false);
  });

  it.each([
    ['mic_disconnected', true],
    ['audio_overflow', false],
  ])('after three failed restarts of %s the device dialog shows: %s', async (issue, dialog) => {
    await running();
    program.override('start_capture', () => stopped({ issue_code: issue }));
    program.status = stopped({ issue_code: issue });
    program.bridge.emit('capture-status', program.status);
    await flush(6000);
    expect(program.count('start_capture')).toBe(4);
    expect(runtime.snapshot().recoveryDialogVisible).toBe(dialog);
    expect(runtime.snapshot().presented).toMatchObject({ starting: false, action: 'restart_recording' });
    expect(report).toHaveBeenCalledWith('automatic capture recovery exhausted', 'error', 'capture_auto_recovery');
    await flush(60_000);
    expect(program.count('start_capture')).toBe(4);
  });

  it.each([
    ['a duration limit', () => program.bridge.emit('capture-status', stopped({ issue_code: 'duration_limit' }))],
    ['a pause by the user', () => void runtime.toggleRun()],
    ['system audio lost while running', () => program.bridge.emit('capture-status', healthy({ loopback_ok: false }))],
  ])('never restarts after %s', async (_name, act) => {
    await running();
    act();
    await flush(10_000);
    expect(program.count('start_capture')).toBe(1);
  });
});

describe('finishing', () => {
  async function meeting() {
    program.meetingId = MEETING;
    await boot();
    await begin({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    await flush(3000);
  }

  it('stops with deferred persistence, retries the finish and closes the overlay', async () => {
    await meeting();
    let tries = 0;
    program.override('finish_current_meeting', () => {
      tries += 1;
      if (tries < 3) throw 'busy';
      return { state: 'finished', meeting_id: MEETING };
    });
    const done = runtime.finishMeeting(false);
    await flush(1199);
    expect(tries).toBe(2);
    await flush(1);
    await done;
    expect(program.argsOf('checkpoint_meeting').at(-1)).toEqual({ durationSec: 3, finishRequested: true });
    expect(program.argsOf('stop_capture')).toEqual([{ deferPersistence: true }]);
    expect(program.argsOf('finish_current_meeting')[0]).toEqual({ durationSec: 3, openDetail: false });
    expect(program.argsOf('plugin:event|emit').map((a) => a.event)).toContain('open-home');
    expect(program.count('close_overlay_window')).toBe(1);
    expect([runtime.elapsedSec, runtime.finishError, runtime.transcript.timeline]).toEqual([0, null, undefined]);
  });

  it.each([
    ['finished', () => ({ id: MEETING, status: 'finished' }), null],
    ['404', () => {
      throw 'HTTP 404: {"detail":"Not Found"}';
    }, null],
    ['active', () => ({ id: MEETING, status: 'active' }), 'meeting finish not confirmed'],
  ])('reads a no_meeting reply back from the server (%s)', async (_name, readback, failure) => {
    await meeting();
    program.override('finish_current_meeting', () => ({ state: 'no_meeting', meeting_id: null }));
    program.api.set(`GET /api/meetings/${MEETING}`, readback);
    await runtime.finishMeeting(false);
    expect(runtime.finishError).toBe(failure === null ? null : 'Не удалось завершить встречу. Можно вернуться и повторить.');
    if (failure !== null) expect(console.error).toHaveBeenCalledWith('[overlay] meeting finish failed:', new Error(failure));
  });

  it('fails on an id mismatch with the banner and meeting-finish-failed, capture stopped', async () => {
    await meeting();
    program.override('finish_current_meeting', () => ({ state: 'finished', meeting_id: 'other' }));
    await runtime.finishMeeting(false);
    expect(console.error).toHaveBeenCalledWith('[overlay] meeting finish failed:', new Error('meeting finish ID mismatch'));
    expect(runtime.finishError).toBe('Не удалось завершить встречу. Можно вернуться и повторить.');
    expect(runtime.snapshot().presented.running).toBe(false);
    expect(program.argsOf('plugin:event|emit').map((a) => a.event)).toContain('meeting-finish-failed');
    expect(report).toHaveBeenCalledWith('meeting finish failed after retries', 'error', 'meeting_finish');
    expect(program.count('close_overlay_window')).toBe(0);
  });

  it('shows the persistence message when the stop left the transcript unacknowledged', async () => {
    await meeting();
    program.override('stop_capture', () => stopped({ issue_code: 'stt_persistence_failed' }));
    program.override('finish_current_meeting', () => {
      throw 'not persisted';
    });
    program.status = stopped({ issue_code: 'stt_persistence_failed' });
    const done = runtime.finishMeeting(false);
    await flush(1200);
    await done;
    expect(runtime.finishError).toMatch(/^Сохранение последних реплик не подтверждено/);
  });

  it('finishes the meeting after a clear during which the tray asked to exit', async () => {
    await meeting();
    let release: (value: unknown) => void = () => {};
    program.override('clear_current_meeting', () => new Promise((resolve) => (release = resolve)));
    const clearing = runtime.clearMeeting();
    await flush();
    program.bridge.emit('tray-exit-requested', null);
    await runtime.trayExit.requested();
    expect(program.count('finish_current_meeting')).toBe(0);
    release(97);
    await clearing;
    await flush();
    expect(program.count('finish_current_meeting')).toBe(1);
    expect(program.count('complete_tray_exit')).toBe(1);
    expect(program.argsOf('clear_current_meeting')).toEqual([{ durationSec: 3 }]);
  });

  it('counts on from the cleared duration with a fresh elapsed counter', async () => {
    await meeting();
    program.override('clear_current_meeting', () => 120);
    runtime.openConfirm('clear');
    await runtime.confirm();
    expect([runtime.durationBaseSec, runtime.elapsedSec, runtime.confirmDialog, runtime.captureStatus.running]).toEqual([120, 0, null, false]);
    expect(runtime.totalDurationSec).toBe(120);
  });

  it('keeps the dialog open with its message when the clear fails', async () => {
    await meeting();
    program.override('clear_current_meeting', () => {
      throw 'offline';
    });
    runtime.openConfirm('clear');
    await runtime.confirm();
    expect([runtime.confirmDialog, runtime.clearError]).toEqual(['clear', 'Не удалось подтвердить очистку встречи. Проверьте подключение и повторите.']);
  });
});

it('starts from the idle status', () => {
  expect(new MeetingRuntime().captureStatus).toEqual(IDLE_STATUS);
});
