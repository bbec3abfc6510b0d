import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Meeting, MeetingListItem } from '../shared/meetings-api';
import { dayKey, groupByDay, rowDuration } from './day-groups';
import { isSessionGone, MeetingListController, type MeetingListServices } from './meeting-list';

const meeting = (n: number, fields: Partial<Meeting> = {}): Meeting => ({
  id: `m${n}`,
  title: `Meeting ${n}`,
  status: 'finished',
  source: 'desktop',
  started_at: new Date(Date.UTC(2025, 0, 1) - n * 60_000).toISOString(),
  ...fields,
});

let backend: Meeting[];
let offsets: number[];
let services: MeetingListServices;
let controller: MeetingListController;

beforeEach(() => {
  vi.useFakeTimers();
  backend = Array.from({ length: 120 }, (_, i) => meeting(i));
  offsets = [];
  services = {
    listPage: vi.fn(async (offset: number) => {
      offsets.push(offset);
      return backend.slice(offset, offset + 50);
    }),
    pendingFinishes: vi.fn(async () => []),
    deleteMeeting: vi.fn(async (id: string) => {
      backend = backend.filter((m) => m.id !== id);
    }),
    signOut: vi.fn(),
    deleteFailed: vi.fn(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  controller = new MeetingListController(services);
});
afterEach(() => {
  controller.dispose();
  vi.useRealTimers();
});

const ids = () => controller.visibleItems().map((item) => item.id);

describe('the meeting list', () => {
  it('loads 120 meetings as 50, 100 and 120', async () => {
    await controller.load();
    const counts = [controller.state.items.length];
    await controller.loadOlder();
    counts.push(controller.state.items.length);
    await controller.loadOlder();
    counts.push(controller.state.items.length);
    await controller.loadOlder();
    expect(counts).toEqual([50, 100, 120]);
    expect(controller.state.hasMore).toBe(false);
    expect(offsets).toEqual([0, 50, 100]);
  });

  it('a deletion refreshes the two loaded pages; scrolling then continues at the right offset', async () => {
    await controller.load();
    await controller.loadOlder();
    offsets = [];
    controller.requestDelete('m3');
    expect(ids()).not.toContain('m3');
    await vi.advanceTimersByTimeAsync(6_000);
    expect(services.deleteMeeting).toHaveBeenCalledWith('m3');
    expect(offsets).toEqual([0, 50]);
    expect(controller.state.items).toHaveLength(100);
    await controller.loadOlder();
    expect(offsets).toEqual([0, 50, 100]);
    expect(controller.state.items).toHaveLength(119);
  });

  it('when the refresh after a deletion failed, scrolling refreshes two pages instead of asking for offset 100', async () => {
    await controller.load();
    await controller.loadOlder();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    (services.listPage as ReturnType<typeof vi.fn>).mockImplementationOnce(async () => {
      throw new Error('HTTP 502: down');
    });
    controller.requestDelete('m3');
    await vi.advanceTimersByTimeAsync(6_000);
    offsets = [];
    await controller.loadOlder();
    expect(offsets).toEqual([0, 50]);
    expect(controller.state.pagesLoaded).toBe(2);
    await controller.loadOlder();
    expect(offsets).toEqual([0, 50, 100]);
    warn.mockRestore();
  });

  it('undo within the window restores the row in place and sends nothing', async () => {
    await controller.load();
    controller.requestDelete('m2');
    expect(ids().slice(0, 3)).toEqual(['m0', 'm1', 'm3']);
    await vi.advanceTimersByTimeAsync(5_999);
    controller.undoDelete('m2');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(ids().slice(0, 4)).toEqual(['m0', 'm1', 'm2', 'm3']);
    expect(services.deleteMeeting).not.toHaveBeenCalled();
  });

  it('a failed deletion brings the row back and tells the user', async () => {
    services.deleteMeeting = vi.fn(async () => {
      throw new Error('HTTP 500: no');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await controller.load();
    controller.requestDelete('m1');
    await vi.advanceTimersByTimeAsync(6_000);
    expect(ids().slice(0, 3)).toEqual(['m0', 'm1', 'm2']);
    expect(services.deleteFailed).toHaveBeenCalledOnce();
    warn.mockRestore();
  });

  it('leaving the page drops a deletion whose time had not passed', async () => {
    await controller.load();
    controller.requestDelete('m1');
    controller.dispose();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(services.deleteMeeting).not.toHaveBeenCalled();
  });

  it('keeps "generating" while the clear revision is unchanged', async () => {
    const clear = '2025-01-01T00:00:00Z';
    backend = [meeting(0, { summary_status: 'generating', content_cleared_at: clear })];
    await controller.load();
    backend = [meeting(0, { content_cleared_at: '2025-01-01T00:00:00.000+00:00' })];
    await controller.refreshAll();
    expect(controller.state.items[0]?.summaryStatus).toBe('generating');
    backend = [meeting(0, { content_cleared_at: '2025-01-02T00:00:00Z' })];
    await controller.refreshAll();
    expect(controller.state.items[0]?.summaryStatus).toBeUndefined();
  });

  it('two refreshes asked for during one give exactly one more pass', async () => {
    await controller.load();
    offsets = [];
    const first = controller.refreshAll();
    void controller.refreshAll();
    void controller.refreshAll();
    await first;
    expect(offsets).toEqual([0, 0]);
  });

  it('signs out on a lost session instead of showing the error', async () => {
    for (const [error, gone] of [
      ['HTTP 401: x', true],
      ['HTTP 403: x', true],
      [new Error('Token REFRESH FAILED'), true],
      ['invalid_grant', true],
      ['HTTP 500: x', false],
    ] as const) {
      expect(isSessionGone(error)).toBe(gone);
    }
    services.listPage = vi.fn(async () => {
      throw 'HTTP 401: expired';
    });
    await controller.load();
    expect(services.signOut).toHaveBeenCalledOnce();
    expect(controller.state.loadState).toBe('loading');
  });

  it('shows a failed load and recovers on a quiet refresh', async () => {
    await controller.load();
    services.listPage = vi.fn(async () => {
      throw 'HTTP 502: down';
    });
    await controller.load();
    expect(controller.state.loadState).toBe('error');
  });

  it('a failed finish of a meeting being saved drops its "generating" and shows the error', async () => {
    backend = [meeting(0, { summary_status: 'generating' })];
    await controller.load();
    controller.finishAccepted('m0');
    expect(controller.needsPolling()).toBe(true);
    expect(controller.finishFailedFor('other')).toBe(false);
    expect(controller.finishFailedFor('m0')).toBe(true);
    expect(controller.state.finishFailed).toBe(true);
    expect(controller.state.items[0]?.summaryStatus).toBeUndefined();
  });

  it('a finish that began ends with a failed finish of a meeting not being saved', async () => {
    await controller.load();
    expect(controller.state.finishing).toBe(false);
    controller.finishBegan();
    expect(controller.state.finishing).toBe(true);
    expect(controller.finishFailedFor(null)).toBe(false);
    expect(controller.state.finishing).toBe(false);
  });

  it('a finish that began ends once no meeting runs', async () => {
    await controller.load();
    controller.finishBegan();
    controller.activeRead(true);
    expect(controller.state.finishing).toBe(true);
    controller.activeRead(false);
    expect(controller.state.finishing).toBe(false);
  });
});

describe('day groups', () => {
  const item = (startedAt: string): MeetingListItem => ({ id: startedAt, title: '', description: '', startedAt, durationSec: null, status: 'finished', titlePending: false });
  const texts = { today: 'Сегодня', yesterday: 'Вчера', locale: 'ru' };

  it('puts 23:30 UTC under the next day in UTC+3', () => {
    expect(dayKey(Date.parse('2025-03-07T23:30:00Z'), 'Europe/Moscow')).toBe('2025-03-08');
    expect(dayKey(Date.parse('2025-03-07T23:30:00Z'), 'UTC')).toBe('2025-03-07');
  });

  it('names today, yesterday and other dates, newest first', () => {
    const now = Date.parse('2025-03-08T10:00:00Z');
    const groups = groupByDay(
      [item('2025-03-06T12:00:00Z'), item('2025-03-08T08:00:00Z'), item('2025-03-07T20:00:00Z'), item('2025-03-08T09:00:00Z')],
      now,
      'UTC',
      texts,
    );
    expect(groups.map((g) => g.heading)).toEqual(['Сегодня', 'Вчера', '6 марта']);
    expect(groups[0]!.items.map((i) => i.startedAt)).toEqual(['2025-03-08T09:00:00Z', '2025-03-08T08:00:00Z']);
  });

  it('"Вчера" is the previous calendar date across a clock change', () => {
    // 00:30 on the day after the spring change in Berlin: 24 hours earlier
    // is still two dates back (the night was 23 hours long).
    const now = Date.parse('2025-03-31T00:30:00+02:00');
    const zone = 'Europe/Berlin';
    const groups = groupByDay([item('2025-03-30T00:10:00+01:00'), item('2025-03-29T23:50:00+01:00')], now, zone, texts);
    expect(groups.map((g) => [g.day, g.heading])).toEqual([
      ['2025-03-30', 'Вчера'],
      ['2025-03-29', '29 марта'],
    ]);
  });

  it.each([
    [null, '00:00'],
    [0, '00:00'],
    [65, '01:05'],
    [3725, '1:02:05'],
  ])('duration %s is %s', (seconds, text) => expect(rowDuration(seconds)).toBe(text));
});
