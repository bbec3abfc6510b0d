import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runCallback } from './bridge/callbacks';
import {
  clearCurrentMeeting,
  currentMeetingId,
  fileToBase64,
  finishCurrentMeeting,
  getAppVersion,
  kbList,
  kbUploadText,
  onStartMeeting,
  onTranscriptRecoveryWarning,
  openHomeAndCloseOverlay,
  setMicMuted,
  showHomeWindow,
  startCapture,
  stopAudioLevelTest,
  stopCapture,
  takePendingAutostart,
} from './commands';

type Call = { cmd: string; payload: Record<string, unknown> };
let calls: Call[];
let answer: (cmd: string) => Promise<unknown>;

beforeEach(() => {
  calls = [];
  answer = () => Promise.resolve(null);
  window.__BRIVA_BRIDGE__ = {
    invoke: (cmd: string, payload: Record<string, unknown>) => {
      calls.push({ cmd, payload: JSON.parse(JSON.stringify(payload)) });
      return answer(cmd);
    },
  };
});

afterEach(() => {
  delete window.__BRIVA_BRIDGE__;
  vi.restoreAllMocks();
});

const sent = () => calls.map((c) => c.payload);

describe('argument shaping', () => {
  it.each([
    [90000.4, 86400],
    [-3, 0],
    [12.5, 13],
    [59.49, 59],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 86400],
  ])('clear_current_meeting with %s sends %s', async (given, expected) => {
    await clearCurrentMeeting(given);
    expect(sent()).toEqual([{ durationSec: expected }]);
  });

  it.each([
    [12.5, 13],
    [-0.4, 0],
    [-7, 0],
    [undefined, null],
    [null, null],
    [Number.NaN, null],
  ])('finish_current_meeting with %s sends %s', async (given, expected) => {
    await finishCurrentMeeting({ durationSec: given });
    expect(sent()).toEqual([{ durationSec: expected, openDetail: false }]);
  });

  it('sends absent and empty optional values as null', async () => {
    await startCapture({ micName: '', loopbackName: 'Monitor of Speakers', capSeconds: 3600 });
    await stopCapture();
    await kbUploadText({ profileId: 'p1', docName: 'notes.md', text: 'hi' });
    expect(calls).toEqual([
      {
        cmd: 'start_capture',
        payload: { micName: null, loopbackName: 'Monitor of Speakers', capSeconds: 3600, recordingOffsetMs: null },
      },
      { cmd: 'stop_capture', payload: { deferPersistence: false } },
      {
        cmd: 'meetings_api_request',
        payload: {
          method: 'POST',
          path: '/api/kb/upload-text',
          body: { profile_id: 'p1', doc_name: 'notes.md', text: 'hi', original_bytes: 0 },
        },
      },
    ]);
  });
});

describe('failure policies', () => {
  beforeEach(() => {
    answer = (cmd) => Promise.reject(`${cmd} failed`);
  });

  it('answers with a stand-in where the view needs no error', async () => {
    await expect(getAppVersion()).resolves.toBe('?');
    await expect(takePendingAutostart()).resolves.toBeNull();
    await expect(currentMeetingId()).resolves.toBeNull();
  });

  it('logs side-effect failures under their label and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(showHomeWindow()).resolves.toBeUndefined();
    await expect(stopAudioLevelTest()).resolves.toBeUndefined();
    await expect(openHomeAndCloseOverlay()).resolves.toBeUndefined();
    expect(warn.mock.calls).toEqual([
      ['[overlay] show_home_window failed:', 'show_home_window failed'],
      ['[overlay] emit open-home failed:', 'plugin:event|emit failed'],
    ]);
    expect(error.mock.calls).toEqual([
      ['stopAudioLevelTest invoke failed:', 'stop_audio_level_test failed'],
      ['[overlay] close_overlay_window:', 'close_overlay_window failed'],
    ]);
    // Both steps ran although the first failed.
    expect(calls.map((c) => c.cmd).slice(-2)).toEqual(['plugin:event|emit', 'close_overlay_window']);
  });

  it('logs and still rejects where the view must know', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(setMicMuted(true)).rejects.toBe('set_mic_muted failed');
    expect(error).toHaveBeenCalledWith('setMicMuted invoke failed:', 'set_mic_muted failed');
    await expect(startCapture()).rejects.toBe('start_capture failed');
  });
});

describe('replies', () => {
  it('kb_list gives the docs of the reply, or none', async () => {
    answer = () => Promise.resolve({ docs: [{ id: 'd1' }] });
    await expect(kbList('p')).resolves.toEqual([{ id: 'd1' }]);
    answer = () => Promise.resolve({});
    await expect(kbList('p')).resolves.toEqual([]);
  });
});

describe('event wrappers', () => {
  const handlerOf = (event: string) =>
    calls.find((c) => c.cmd === 'plugin:event|listen' && c.payload.event === event)?.payload.handler as number;

  it('passes on only usable transcript recovery warnings', async () => {
    const seen: unknown[] = [];
    await onTranscriptRecoveryWarning((warning) => seen.push(warning));
    const handler = handlerOf('transcript-recovery-warning');
    const payloads = [
      { channel: 'X', unprocessed_audio_ms: 500 },
      { channel: 'M', unprocessed_audio_ms: 0 },
      { channel: 'M', unprocessed_audio_ms: Number.NaN },
      { channel: 'K' },
      { channel: 'M', unprocessed_audio_ms: '500' },
      null,
      { channel: 'K', unprocessed_audio_ms: 1200 },
    ];
    for (const payload of payloads) runCallback(handler, { event: 'transcript-recovery-warning', id: 1, payload });
    expect(seen).toEqual([{ channel: 'K', unprocessed_audio_ms: 1200 }]);
  });

  it('logs a failing signal handler and keeps listening', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let runs = 0;
    await onStartMeeting(() => {
      runs += 1;
      throw new Error('boom');
    });
    const handler = handlerOf('start-meeting');
    runCallback(handler, { event: 'start-meeting', id: 1, payload: null });
    runCallback(handler, { event: 'start-meeting', id: 1, payload: null });
    expect(runs).toBe(2);
    expect(error.mock.calls[0]?.[0]).toBe('[overlay] start-meeting handler:');
    expect(calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([]);
  });
});

describe('fileToBase64', () => {
  it('encodes across slice boundaries like a single encoding', async () => {
    const bytes = new Uint8Array(70_001).map((_, i) => (i * 7) % 256);
    const expected = btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
    await expect(fileToBase64(new Blob([bytes]))).resolves.toBe(expected);
    await expect(fileToBase64(new Blob([]))).resolves.toBe('');
  });
});
