import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatTurn, Meeting, ParsedSummary, TranscriptLineRecord, TranscriptPage } from '../shared/meetings-api';
import { LIVE_POLL_MS, LIVE_RETRY_MS, MeetingDetailController, TITLE_POLL_ATTEMPTS, TITLE_POLL_MS, type DetailServices } from './detail-controller';
import { deferred } from '../settings/testing/fake-bridge';
import { detailReducer, initialDetailState } from './detail-state';

const ID = '11111111-2222-4333-8444-555555555555';
const BASE = 1_700_000_000_000;

const line = (id: number, text = 'один два три', fields: Partial<TranscriptLineRecord> = {}): TranscriptLineRecord => ({
  id,
  channel: 'M',
  text,
  is_final: true,
  ts_ms: BASE + id * 1_000,
  ...fields,
});
const words = (count: number) => Array.from({ length: count }, (_, n) => `w${n}`).join(' ');
const page = (lines: TranscriptLineRecord[], fields: Partial<TranscriptPage> = {}): TranscriptPage => ({
  lines,
  total: lines.length,
  base_ts_ms: BASE,
  older_cursor: null,
  live_cursor: 'live:1',
  has_more_older: false,
  has_more_newer: false,
  ...fields,
});
const turn = (id: number, meetingId = ID): ChatTurn => ({ id, meeting_id: meetingId, ts_ms: BASE + id, response: 'ok' });

let meeting: Meeting;
let services: DetailServices & { [name: string]: ReturnType<typeof vi.fn> | unknown };
let controller: MeetingDetailController;
const ids = (lines: readonly TranscriptLineRecord[] | undefined) => lines?.map((l) => `${l.id}:${l.text}`);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  meeting = { id: ID, title: 'Планёрка', status: 'finished', started_at: '2025-03-01T10:00:00Z', duration_sec: 600 };
  services = {
    getMeeting: vi.fn(async () => ({ ...meeting })),
    getTranscriptPage: vi.fn(async () => page([line(1, words(45))])),
    getFullTranscript: vi.fn(async () => ({ lines: [] })),
    getChatTurns: vi.fn(async () => []),
    updateMeeting: vi.fn(async (_id: string, patch: object) => ({ ...meeting, ...patch })),
    regenerateSummary: vi.fn(async () => ({ summary: { overview: 'Итог' }, remaining_today: 2 })),
    resumeMeeting: vi.fn(async () => ({ meeting: { ...meeting, status: 'active' }, transitioned: true })),
    finishMeeting: vi.fn(async () => ({ ...meeting })),
    meetingActive: vi.fn(async () => false),
    openOverlay: vi.fn(async () => null),
    returnToActiveMeeting: vi.fn(async () => null),
    activeProfileId: vi.fn(async () => 'p1'),
    leave: vi.fn(),
    toast: vi.fn(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  controller = new MeetingDetailController(services);
});
afterEach(() => {
  controller.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('the reducer', () => {
  const shown = detailReducer(initialDetailState, { type: 'meetingLoaded', meeting: { id: ID, status: 'finished' }, summary: undefined });

  it('adds a turn only for the shown meeting and a new id', () => {
    let state = detailReducer(shown, { type: 'appendTurn', turn: turn(1) });
    state = detailReducer(state, { type: 'appendTurn', turn: { ...turn(1), response: 'again' } });
    state = detailReducer(state, { type: 'appendTurn', turn: turn(2, 'another-meeting') });
    expect(state.turns).toEqual([turn(1)]);
    expect(detailReducer(initialDetailState, { type: 'appendTurn', turn: turn(3) }).turns).toEqual([]);
  });

  it('keeps an existing summary on a failed regeneration and only then shows no error', () => {
    const summary: ParsedSummary = { kind: 'classic', overview: 'Итог', highlights: [], discussed: [], decisions: [], open_questions: [], tasks: [] };
    const withSummary = detailReducer(detailReducer(shown, { type: 'patchSummary', summary }), { type: 'summaryStart' });
    const failed = detailReducer(withSummary, { type: 'summaryFail' });
    expect([failed.summary, failed.summaryBusy, failed.summaryError]).toEqual([summary, false, false]);
    expect(detailReducer(detailReducer(shown, { type: 'summaryStart' }), { type: 'summaryFail' }).summaryError).toBe(true);
  });

  it('derives busy, error and the remaining count from a loaded meeting', () => {
    const generating = detailReducer(initialDetailState, {
      type: 'meetingLoaded',
      meeting: { id: ID, summary_status: 'generating', summary_remaining_today: 0 },
      summary: undefined,
    });
    expect([generating.summaryBusy, generating.summaryError, generating.remainingToday, generating.load]).toEqual([true, false, 0, 'ready']);
    const failed = detailReducer(initialDetailState, { type: 'meetingLoaded', meeting: { id: ID, summary_status: 'failed' }, summary: undefined });
    expect(failed.summaryError).toBe(true);
  });

  it('replaces the lines from a time on and keeps the older ones', () => {
    const loaded = detailReducer(shown, { type: 'detailsLoaded', transcript: [line(1), line(2), line(3)], turns: [] });
    const replaced = detailReducer(loaded, { type: 'replaceTranscript', lines: [line(2, 'новое')], fromTs: BASE + 2_000 });
    expect(ids(replaced.transcript)).toEqual(['1:один два три', '2:новое']);
  });
});

describe('loading', () => {
  it('asks for one first summary without a toast when a finished meeting has 45 confirmed words', async () => {
    await controller.open(ID, false);
    await settle();
    expect(services.getTranscriptPage).toHaveBeenCalledWith(ID, { limit: 60, minimumConfirmedWords: 40 });
    expect(services.regenerateSummary).toHaveBeenCalledTimes(1);
    expect(services.regenerateSummary).toHaveBeenCalledWith(ID, { initial: true, instruction: '', profileId: 'p1', detailLevel: 'standard' });
    expect(controller.snapshot().state.summary).toMatchObject({ kind: 'classic', overview: 'Итог' });
    expect(controller.snapshot().state.remainingToday).toBe(2);
    expect(services.toast).not.toHaveBeenCalled();
    controller.retryDetails();
    await settle();
    expect(services.regenerateSummary).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['30 confirmed words', { }, [line(1, words(30)), line(2, words(20), { is_final: false })]],
    ['a summary status', { summary_status: 'failed' }, [line(1, words(45))]],
    ['an active meeting', { status: 'active' }, [line(1, words(45))]],
    ['a summary', { summary: JSON.stringify({ overview: 'Есть' }) }, [line(1, words(45))]],
  ])('asks for no summary with %s', async (_name, fields, lines) => {
    Object.assign(meeting, fields);
    vi.mocked(services.getTranscriptPage).mockResolvedValue(page(lines as TranscriptLineRecord[]));
    await controller.open(ID, false);
    await settle();
    expect(services.regenerateSummary).not.toHaveBeenCalled();
  });

  it('goes back to the list on a 404 and shows other failures', async () => {
    vi.mocked(services.getMeeting).mockRejectedValueOnce(new Error('HTTP 404: {"detail":"Not Found"}'));
    await controller.open(ID, false);
    expect(services.leave).toHaveBeenCalledTimes(1);
    vi.mocked(services.getMeeting).mockRejectedValueOnce(new Error('HTTP 500: {}'));
    await controller.open(ID, false);
    expect(controller.snapshot().state.load).toBe('error');
    await controller.open(undefined, false);
    expect(controller.snapshot().state.load).toBe('error');
    expect(services.leave).toHaveBeenCalledTimes(1);
  });

  it('polls an empty title at most 8 times, and stops when the transcript is too short for one', async () => {
    meeting.title = '';
    await controller.open(ID, false);
    vi.mocked(services.getMeeting).mockClear();
    await vi.advanceTimersByTimeAsync(TITLE_POLL_MS * (TITLE_POLL_ATTEMPTS + 3));
    expect(services.getMeeting).toHaveBeenCalledTimes(TITLE_POLL_ATTEMPTS);

    controller.dispose();
    controller = new MeetingDetailController(services);
    vi.mocked(services.getMeeting).mockClear();
    vi.mocked(services.getTranscriptPage).mockResolvedValue(page([line(1, words(10))]));
    await controller.open(ID, false);
    await vi.advanceTimersByTimeAsync(TITLE_POLL_MS * 4);
    expect(services.getMeeting).toHaveBeenCalledTimes(1);
  });

  it('stops polling the title once it has one', async () => {
    meeting.title = '';
    await controller.open(ID, false);
    meeting.title = 'Готово';
    await vi.advanceTimersByTimeAsync(TITLE_POLL_MS * 5);
    expect(controller.snapshot().state.meeting?.title).toBe('Готово');
    expect(services.getMeeting).toHaveBeenCalledTimes(2);
  });

  it('drops the answers of a previous id', async () => {
    const slow = deferred<Meeting>();
    vi.mocked(services.getMeeting).mockReturnValueOnce(slow.promise);
    const first = controller.open(ID, false);
    const other = { ...meeting, id: '99999999-2222-4333-8444-555555555555', title: 'Другая' };
    vi.mocked(services.getMeeting).mockResolvedValueOnce(other);
    await controller.open(other.id, false);
    slow.resolve({ ...meeting, title: 'Поздний' });
    await first;
    expect(controller.snapshot().state.meeting?.title).toBe('Другая');
  });
});

describe('the live transcript', () => {
  beforeEach(() => {
    meeting.status = 'active';
  });

  it('polls after 1.5 s, retries after 3 s when a page fails, and replaces from the middle, also in the full transcript', async () => {
    vi.mocked(services.getTranscriptPage).mockResolvedValueOnce(page([line(1), line(2), line(3), line(4)]));
    vi.mocked(services.getFullTranscript).mockResolvedValue({ lines: [line(0), line(1), line(2), line(3), line(4)] });
    await controller.open(ID, false);
    await controller.loadFull();
    vi.mocked(services.getTranscriptPage)
      .mockRejectedValueOnce(new Error('network'))
      .mockResolvedValueOnce(page([line(3, 'заменено')], { replace_snapshot: true, replace_from_ms: BASE + 3_000, total: 4, live_cursor: 'live:2' }))
      .mockResolvedValue(page([], { live_cursor: 'live:2' }));
    await vi.advanceTimersByTimeAsync(LIVE_POLL_MS);
    expect(services.getTranscriptPage).toHaveBeenLastCalledWith(ID, { limit: 200, after: 'live:1' });
    expect(controller.snapshot().recovering).toBe(true);
    await vi.advanceTimersByTimeAsync(LIVE_RETRY_MS);
    const view = controller.snapshot();
    expect(view.recovering).toBe(false);
    expect(ids(view.state.transcript)).toEqual(['1:один два три', '2:один два три', '3:заменено']);
    expect(ids(view.fullTranscript)).toEqual(['0:один два три', '1:один два три', '2:один два три', '3:заменено']);
    expect([view.total, view.liveCursor]).toEqual([4, 'live:2']);
  });

  it('merges pages without a replacement and fetches again at once while newer ones wait', async () => {
    vi.mocked(services.getTranscriptPage)
      .mockResolvedValueOnce(page([line(5)], { base_ts_ms: BASE + 5_000, total: 1 }))
      .mockResolvedValueOnce(page([line(6)], { has_more_newer: true, live_cursor: 'live:2' }))
      .mockResolvedValueOnce(page([line(4)], { live_cursor: 'live:3' }))
      .mockResolvedValue(page([], { live_cursor: 'live:3' }));
    await controller.open(ID, false);
    await vi.advanceTimersByTimeAsync(LIVE_POLL_MS);
    const view = controller.snapshot();
    expect(ids(view.state.transcript)?.map((text) => text.split(':')[0])).toEqual(['4', '5', '6']);
    expect([view.total, view.baseTs, view.liveCursor]).toEqual([3, BASE + 4_000, 'live:3']);
  });

  it('replays a replacement that arrived during a full-transcript or older load on its result', async () => {
    vi.mocked(services.getTranscriptPage).mockResolvedValueOnce(page([line(3), line(4)], { older_cursor: 'before:3' }));
    await controller.open(ID, false);
    const full = deferred<{ lines: TranscriptLineRecord[] }>();
    const older = deferred<TranscriptPage>();
    vi.mocked(services.getFullTranscript).mockReturnValueOnce(full.promise);
    vi.mocked(services.getTranscriptPage).mockReturnValueOnce(older.promise);
    const fullLoad = controller.loadFull();
    const olderLoad = controller.loadOlder();
    controller.applyLive(page([line(2, 'новое')], { replace_snapshot: true, replace_from_ms: BASE + 2_000 }));
    full.resolve({ lines: [line(1), line(2), line(3), line(4)] });
    older.resolve(page([line(1), line(2)], { total: 99 }));
    await Promise.all([fullLoad, olderLoad]);
    const view = controller.snapshot();
    expect(ids(view.fullTranscript)).toEqual(['1:один два три', '2:новое']);
    expect(ids(view.state.transcript)).toEqual(['1:один два три', '2:новое']);
    expect(view.total).not.toBe(99);
  });
});

describe('the full transcript', () => {
  it('is read once for a search and a copy at the same time, and a load for an earlier id is dropped', async () => {
    await controller.open(ID, false);
    const full = deferred<{ lines: TranscriptLineRecord[] }>();
    vi.mocked(services.getFullTranscript).mockReturnValueOnce(full.promise);
    const search = controller.loadFull();
    const copy = controller.loadFull();
    full.resolve({ lines: [line(1), line(2)] });
    expect(ids(await copy)).toEqual(ids(await search));
    expect(services.getFullTranscript).toHaveBeenCalledTimes(1);

    const late = deferred<{ lines: TranscriptLineRecord[] }>();
    vi.mocked(services.getFullTranscript).mockReturnValueOnce(late.promise);
    await controller.open(ID, false);
    const superseded = controller.loadFull();
    await controller.open(ID, false);
    late.resolve({ lines: [line(7)] });
    await expect(superseded).rejects.toThrow('transcript request superseded');
    expect(controller.snapshot().fullTranscript).toBeUndefined();
  });
});

describe('the finishing view', () => {
  it('polls the meeting until it is finished, then reads the final pages after the live cursor', async () => {
    meeting.status = 'active';
    vi.mocked(services.getTranscriptPage)
      .mockResolvedValueOnce(page([line(1)]))
      .mockResolvedValueOnce(page([line(2)], { has_more_newer: true, live_cursor: 'live:2' }))
      .mockResolvedValueOnce(page([line(3)], { live_cursor: 'live:3' }))
      .mockResolvedValue(page([], { live_cursor: 'live:3' }));
    await controller.open(ID, true);
    vi.mocked(services.getTranscriptPage).mockClear();
    meeting.status = 'finished';
    // The live poll (1.5 s) and the finish poll (2 s) both run before the meeting is seen finished.
    await vi.advanceTimersByTimeAsync(2_000);
    expect(controller.snapshot().state.meeting?.status).toBe('finished');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(ids(controller.snapshot().state.transcript)?.map((text) => text.split(':')[0])).toEqual(['1', '2', '3']);
    const afterCursors = vi.mocked(services.getTranscriptPage).mock.calls.map(([, options]) => options.after);
    expect(afterCursors.slice(0, 3)).toEqual(['live:1', 'live:2', 'live:3']);
    // Nothing polls once the final pages are in.
    const calls = vi.mocked(services.getTranscriptPage).mock.calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(vi.mocked(services.getTranscriptPage).mock.calls.length).toBe(calls);
  });

  it('goes back to the list when the finishing meeting is gone', async () => {
    meeting.status = 'active';
    await controller.open(ID, true);
    vi.mocked(services.getMeeting).mockRejectedValue(new Error('HTTP 404: {}'));
    await vi.advanceTimersByTimeAsync(2_000);
    expect(services.leave).toHaveBeenCalledTimes(1);
  });
});

describe('saves and the resume', () => {
  it('queues summary saves and applies only the newest answer', async () => {
    await controller.open(ID, false);
    await settle();
    const first = deferred<Meeting>();
    vi.mocked(services.updateMeeting).mockReturnValueOnce(first.promise);
    const summary = controller.snapshot().state.summary!;
    const a = controller.saveSummary({ ...summary, overview: 'Раз' } as typeof summary);
    const b = controller.saveSummary({ ...summary, overview: 'Два' } as typeof summary);
    await settle();
    expect(services.updateMeeting).toHaveBeenCalledTimes(1);
    first.resolve({ ...meeting, title: 'Старый ответ' });
    await Promise.all([a, b]);
    expect(services.updateMeeting).toHaveBeenCalledTimes(2);
    expect(vi.mocked(services.updateMeeting).mock.calls[1]).toEqual([ID, { summary: expect.objectContaining({ overview: 'Два' }) }]);
    expect(services.toast).toHaveBeenCalledTimes(1);
    expect(services.toast).toHaveBeenCalledWith('Сохранено', 1_500);
    expect(controller.snapshot().state.meeting?.title).not.toBe('Старый ответ');
  });

  it('reloads the meeting and says so when a title save fails', async () => {
    await controller.open(ID, false);
    vi.mocked(services.updateMeeting).mockRejectedValueOnce(new Error('HTTP 500: {}'));
    await controller.saveTitle('  Новое  ');
    expect(services.updateMeeting).toHaveBeenCalledWith(ID, { title: 'Новое' });
    expect(services.toast).toHaveBeenCalledWith('Не удалось сохранить название');
    expect(controller.snapshot().state.meeting?.title).toBe('Планёрка');
    await controller.saveTitle('   ');
    expect(services.updateMeeting).toHaveBeenCalledTimes(1);
  });

  it('opens the overlay with the elapsed time and its cap, and undoes a transition when that fails', async () => {
    await controller.open(ID, false);
    expect(await controller.resume()).toBeUndefined();
    expect(services.openOverlay).toHaveBeenCalledWith(ID, { elapsedSec: 600, capSeconds: 10_200, meetingId: ID });
    expect(services.finishMeeting).not.toHaveBeenCalled();

    vi.mocked(services.openOverlay).mockRejectedValueOnce(new Error('another meeting is bound'));
    expect(await controller.resume()).toBe('Не удалось продолжить встречу');
    expect(services.finishMeeting).toHaveBeenCalledWith(ID, 600);

    vi.mocked(services.resumeMeeting).mockRejectedValueOnce(new Error('HTTP 409: {"detail":{"code":"meeting_already_active"}}'));
    expect(await controller.resume()).toBe('Сначала завершите текущую встречу');
    expect(services.finishMeeting).toHaveBeenCalledTimes(1);
  });

  it('sends nothing for a meeting at the 180-minute cap', async () => {
    meeting.duration_sec = 10_800;
    await controller.open(ID, false);
    await controller.resume();
    expect(services.resumeMeeting).not.toHaveBeenCalled();
    expect(services.openOverlay).not.toHaveBeenCalled();
  });
});
