// The program as the overlay's meeting runtime sees it through the bridge:
// capture that starts and stops, a pending start, the bound meeting id and
// the meetings API by path. Tests change its answers as they go.
import { installFakeBridge, type FakeBridge } from '../../home/testing/fake-bridge';
import type { CaptureStatus } from '../capture-status';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeProgram {
  bridge: FakeBridge;
  status: CaptureStatus;
  meetingId: string | null;
  autostart: Array<Record<string, unknown>>;
  api: Map<string, Handler>;
  override(cmd: string, handler: Handler): void;
  argsOf(cmd: string): Array<Record<string, unknown>>;
  count(cmd: string): number;
}

export const healthy = (fields: Partial<CaptureStatus> = {}): CaptureStatus => ({
  running: true,
  mic_ok: true,
  loopback_ok: true,
  error: null,
  issue_code: null,
  ...fields,
});

export const stopped = (fields: Partial<CaptureStatus> = {}): CaptureStatus => ({
  running: false,
  mic_ok: false,
  loopback_ok: false,
  error: null,
  issue_code: null,
  ...fields,
});

export function installFakeProgram(): FakeProgram {
  const program: FakeProgram = {
    bridge: undefined as unknown as FakeBridge,
    status: stopped(),
    meetingId: null,
    autostart: [],
    api: new Map(),
    override(cmd, handler) {
      program.bridge.replies.set(cmd, handler);
    },
    argsOf: (cmd) => program.bridge.argsOf(cmd),
    count: (cmd) => program.bridge.argsOf(cmd).length,
  };
  program.bridge = installFakeBridge({
    get_status: () => program.status,
    start_capture: () => {
      program.status = healthy();
      return program.status;
    },
    stop_capture: () => {
      program.status = stopped();
      return program.status;
    },
    take_pending_autostart: () => program.autostart.shift() ?? null,
    current_meeting_id: () => program.meetingId,
    finish_current_meeting: () => ({ state: 'finished', meeting_id: program.meetingId }),
    clear_current_meeting: () => 0,
    meetings_api_request: (args) => {
      const key = `${args.method as string} ${(args.path as string).split('?')[0] ?? ''}`;
      const handler = program.api.get(key);
      if (handler === undefined) throw `HTTP 404: {"detail":"${key}"}`;
      return handler(args);
    },
  });
  return program;
}

// A bound meeting with no saved transcript or chat yet.
export function bindEmptyMeeting(program: FakeProgram, meetingId: string): void {
  program.meetingId = meetingId;
  program.api.set(`GET /api/meetings/${meetingId}/turns/page`, () => ({ turns: [], snapshot: 'a'.repeat(64), next_cursor: null }));
  program.api.set(`GET /api/meetings/${meetingId}/transcript/page`, () => ({ lines: [], live_cursor: 'live:0', older_cursor: null }));
}
