import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../home/testing/fake-bridge';
import { acting, mountStrict, settle, waitFor } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { HomeStartFlow } from './start-flow';
import { StartMeetingButton } from './StartMeetingButton';

const ACTIVE = '6f1c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f';
const CREATED = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const conflict = (id: string) => `HTTP 409: {"detail":{"code":"meeting_already_active","meeting_id":"${id}"}}`;

let bridge: FakeBridge;
let creates: Array<() => unknown>;

const api = () => bridge.argsOf('meetings_api_request').map((a) => `${a.method as string} ${a.path as string} ${JSON.stringify(a.body)}`);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  creates = [];
  bridge = installFakeBridge({
    get_quick_settings: () => ({ output_locale: 'de' }),
    open_overlay: () => 7,
    meeting_active: () => false,
    meetings_api_request: (args) => {
      if (args.method === 'POST' && args.path === '/api/meetings') return (creates.shift() ?? (() => ({ id: CREATED })))();
      return { id: ACTIVE, status: 'finished' };
    },
  });
});

afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe('HomeStartFlow', () => {
  it('opens, creates and binds in parallel', async () => {
    const flow = new HomeStartFlow();
    await flow.start();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['prepare_next_meeting', 'get_quick_settings', 'open_overlay', 'meetings_api_request', 'bind_pending_meeting']);
    expect(bridge.argsOf('open_overlay')).toEqual([{ meetingId: null, pendingStart: true }]);
    expect(api()).toEqual(['POST /api/meetings {"output_locale":"de"}']);
    expect(bridge.argsOf('bind_pending_meeting')).toEqual([{ startGeneration: 7, meetingId: CREATED }]);
    expect(flow.state).toMatchObject({ meetingActive: true, starting: false, startError: null });
  });

  it('offers to end a conflicting meeting, which it finishes with duration 0 before starting again', async () => {
    creates.push(() => {
      throw conflict(ACTIVE);
    });
    const flow = new HomeStartFlow();
    await flow.start();
    expect(bridge.argsOf('abort_pending_meeting')).toEqual([{ startGeneration: 7 }]);
    expect(flow.state).toMatchObject({ conflictMeetingId: ACTIVE, meetingActive: false, startError: null });
    await flow.endConflictAndStart();
    expect(api()).toEqual([
      'POST /api/meetings {"output_locale":"de"}',
      `PATCH /api/meetings/${ACTIVE}/finish {"duration_sec":0}`,
      'POST /api/meetings {"output_locale":"de"}',
    ]);
    expect(flow.state).toMatchObject({ conflictMeetingId: null, meetingActive: true });
  });

  it.each([
    ['a conflict naming no UUID', conflict('not-a-uuid')],
    ['another failure', 'HTTP 500: {}'],
  ])('shows %s as a start error and aborts the pending start', async (_name, failure) => {
    creates.push(() => {
      throw failure;
    });
    const flow = new HomeStartFlow();
    await flow.start();
    expect(flow.state).toMatchObject({ conflictMeetingId: null, startError: { cause: failure }, meetingActive: false });
    expect(bridge.argsOf('abort_pending_meeting')).toEqual([{ startGeneration: 7 }]);
  });

  it('deletes the created meeting when the overlay does not open', async () => {
    bridge.replies.set('open_overlay', () => {
      throw 'overlay_unavailable';
    });
    const flow = new HomeStartFlow();
    await flow.start();
    expect(api()).toEqual(['POST /api/meetings {"output_locale":"de"}', `DELETE /api/meetings/${CREATED} null`]);
    expect(bridge.argsOf('abort_pending_meeting')).toEqual([]);
    expect(flow.state.startError).toEqual({ cause: 'overlay_unavailable' });
  });

  it('ignores a second start while one runs and applies only the newest active read', async () => {
    const flow = new HomeStartFlow();
    const first = flow.start();
    await flow.start();
    await first;
    expect(bridge.argsOf('open_overlay')).toHaveLength(1);
    const answers = [true, false];
    const releases: Array<() => void> = [];
    bridge.replies.set('meeting_active', () => {
      const answer = answers.shift();
      return new Promise((resolve) => releases.push(() => resolve(answer)));
    });
    const older = flow.refreshActive();
    const newer = flow.refreshActive();
    releases[1]?.();
    await newer;
    releases[0]?.();
    await older;
    expect(flow.state.meetingActive).toBe(false);
  });
});

describe('StartMeetingButton', () => {
  const button = () => document.querySelector<HTMLButtonElement>('[data-start-meeting]');

  it('takes a pending start request on mount and on the page event, and runs the conflict dialog', async () => {
    let requested = false;
    bridge.replies.set('take_pending_meeting_start', () => {
      const taken = requested;
      requested = false;
      return taken;
    });
    creates.push(() => {
      throw conflict(ACTIVE);
    });
    const view = await mountStrict(
      <LocalizationProvider forcedLocale="ru">
        <StartMeetingButton />
      </LocalizationProvider>,
    );
    await waitFor(() => button()?.textContent === 'Начать', 'the Start button');
    expect(bridge.argsOf('open_overlay')).toHaveLength(0);
    requested = true;
    await acting(() => window.dispatchEvent(new Event('brivaneth:meeting-start-requested')));
    const dialog = await waitFor(() => document.querySelector('[role="alertdialog"]'), 'the conflict dialog');
    expect(dialog.textContent).toContain('Начать новую встречу?');
    const endAndStart = [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Завершить и начать');
    await acting(() => endAndStart?.click());
    await waitFor(() => button()?.textContent === 'Идёт встреча', 'the running meeting');
    expect(button()?.disabled).toBe(true);
    expect(button()?.title).toBe('Идёт встреча, сначала завершите её');
    await view.unmount();
    await settle();
  });
});
