// The history list's state: pages of meetings loaded, refreshed quietly,
// extended by scrolling, and deletions held back for their undo time.
import { errorMessage, httpStatusOf } from '../shared/errors';
import { MEETING_PAGE_SIZE, toMeetingListItem, type Meeting, type MeetingListItem } from '../shared/meetings-api';

export const IDLE_POLL_MS = 2_000;
export const UNDO_WINDOW_MS = 6_000;
export const SCROLL_THRESHOLD_PX = 240;
export const SAVING_LABEL_DELAY_MS = 400;

export type LoadState = 'loading' | 'ready' | 'error';

export interface MeetingListState {
  items: readonly MeetingListItem[];
  loadState: LoadState;
  error: unknown;
  pagesLoaded: number;
  hasMore: boolean;
  savingIds: ReadonlySet<string>;
  hiddenIds: ReadonlySet<string>;
  // The thin bar under the header: a refresh the user's return started.
  progress: boolean;
  // A failed finish of a meeting being saved replaces the list.
  finishFailed: boolean;
  // A finish of the running meeting has begun.
  finishing: boolean;
}

export interface MeetingListServices {
  listPage: (offset: number) => Promise<Meeting[]>;
  pendingFinishes: () => Promise<unknown>;
  deleteMeeting: (id: string) => Promise<void>;
  // The session is gone: the user is signed out instead of seeing the error.
  signOut: () => void;
  deleteFailed: () => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

const SESSION_GONE = ['refresh failed', 'refresh endpoint', 'invalid_grant', 'session expired', 'not authenticated'];

export function isSessionGone(error: unknown): boolean {
  const status = httpStatusOf(error);
  if (status === 401 || status === 403) return true;
  const text = (errorMessage(error) ?? '').toLowerCase();
  return SESSION_GONE.some((part) => text.includes(part));
}

// A finished desktop meeting may briefly come back without its summary
// status right after the finish; it still is being summarised.
export function keepGenerating(previous: MeetingListItem | undefined, next: MeetingListItem): MeetingListItem {
  if (next.summaryStatus !== undefined || previous?.summaryStatus !== 'generating') return next;
  const same =
    previous.status === 'finished' &&
    next.status === 'finished' &&
    previous.source === 'desktop' &&
    next.source === 'desktop' &&
    typeof previous.contentClearedAt === 'string' &&
    typeof next.contentClearedAt === 'string' &&
    (previous.contentClearedAt === next.contentClearedAt || Date.parse(previous.contentClearedAt) === Date.parse(next.contentClearedAt));
  return same ? { ...next, summaryStatus: 'generating' } : next;
}

export class MeetingListController {
  state: MeetingListState = {
    items: [],
    loadState: 'loading',
    error: undefined,
    pagesLoaded: 0,
    hasMore: false,
    savingIds: new Set(),
    hiddenIds: new Set(),
    progress: false,
    finishFailed: false,
    finishing: false,
  };
  #services: MeetingListServices;
  #listeners = new Set<() => void>();
  #request = 0;
  #refreshing = false;
  #again = false;
  #loadingMore = false;
  #deletionEpoch = 0;
  #refreshedEpoch = 0;
  #disposed = false;
  #pendingDeletes = new Map<string, { timer: unknown; item: MeetingListItem; index: number }>();

  constructor(services: MeetingListServices) {
    this.#services = services;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): MeetingListState => this.state;

  visibleItems(): MeetingListItem[] {
    return this.state.items.filter((item) => !this.state.hiddenIds.has(item.id));
  }

  get refreshing(): boolean {
    return this.#refreshing;
  }

  #set(change: Partial<MeetingListState>): void {
    if (this.#disposed) return;
    this.state = { ...this.state, ...change };
    for (const listener of [...this.#listeners]) listener();
  }

  // The page's items replaced by fresh pages, keeping "generating".
  #merge(meetings: readonly Meeting[]): MeetingListItem[] {
    const previous = new Map(this.state.items.map((item) => [item.id, item]));
    const seen = new Set<string>();
    const items: MeetingListItem[] = [];
    for (const meeting of meetings) {
      if (seen.has(meeting.id) || this.state.hiddenIds.has(meeting.id)) continue;
      seen.add(meeting.id);
      items.push(keepGenerating(previous.get(meeting.id), toMeetingListItem(meeting)));
    }
    return items;
  }

  async #readSavingIds(): Promise<Set<string>> {
    const pending = await this.#services.pendingFinishes();
    return new Set(Array.isArray(pending) ? pending.filter((id): id is string => typeof id === 'string') : []);
  }

  async load(): Promise<void> {
    const request = ++this.#request;
    this.#set({ loadState: 'loading', error: undefined, finishFailed: false });
    try {
      const savingIds = await this.#readSavingIds();
      const page = await this.#services.listPage(0);
      if (request !== this.#request || this.#disposed) return;
      this.#set({
        savingIds,
        items: this.#merge(page),
        pagesLoaded: 1,
        hasMore: page.length === MEETING_PAGE_SIZE,
        loadState: 'ready',
      });
    } catch (error) {
      if (request !== this.#request || this.#disposed) return;
      if (isSessionGone(error)) {
        this.#services.signOut();
        return;
      }
      this.#set({ loadState: 'error', error });
    }
  }

  // Fetches again every page loaded so far; asked again while running, it
  // runs one more pass at the end.
  async refreshAll(options: { progress?: boolean } = {}): Promise<void> {
    if (this.state.pagesLoaded === 0) return;
    if (this.#refreshing) {
      this.#again = true;
      return;
    }
    this.#refreshing = true;
    if (options.progress) this.#set({ progress: true });
    try {
      do {
        this.#again = false;
        const epoch = this.#deletionEpoch;
        const request = this.#request;
        try {
          const savingIds = await this.#readSavingIds();
          const meetings: Meeting[] = [];
          const wanted = Math.max(1, this.state.pagesLoaded);
          let fetched = 0;
          let last: Meeting[] = [];
          while (fetched < wanted) {
            last = await this.#services.listPage(fetched * MEETING_PAGE_SIZE);
            fetched++;
            meetings.push(...last);
            if (last.length < MEETING_PAGE_SIZE) break;
          }
          if (this.#disposed || request !== this.#request) return;
          this.#refreshedEpoch = epoch;
          this.#set({
            savingIds,
            items: this.#merge(meetings),
            pagesLoaded: fetched,
            hasMore: last.length === MEETING_PAGE_SIZE,
            ...(this.state.loadState === 'error' ? { loadState: 'ready' as const, error: undefined } : {}),
          });
        } catch (error) {
          console.warn('[home] тихий refresh не удался:', error);
        }
      } while (this.#again && !this.#disposed);
    } finally {
      this.#refreshing = false;
      if (options.progress) this.#set({ progress: false });
    }
  }

  // Near the bottom of the list.
  async loadOlder(): Promise<void> {
    if (this.state.loadState !== 'ready' || this.#loadingMore || this.#refreshing) return;
    if (this.#refreshedEpoch !== this.#deletionEpoch) {
      await this.refreshAll();
      return;
    }
    if (!this.state.hasMore) return;
    this.#loadingMore = true;
    const request = this.#request;
    try {
      const page = await this.#services.listPage(this.state.pagesLoaded * MEETING_PAGE_SIZE);
      if (this.#disposed || request !== this.#request) return;
      const known = new Set(this.state.items.map((item) => item.id));
      const added = this.#merge(page).filter((item) => !known.has(item.id));
      this.#set({ items: [...this.state.items, ...added], pagesLoaded: this.state.pagesLoaded + 1, hasMore: page.length === MEETING_PAGE_SIZE });
    } catch (error) {
      console.warn('[home] older meetings load failed:', error);
    } finally {
      this.#loadingMore = false;
    }
  }

  // The row goes at once; the request waits for the undo time.
  requestDelete(id: string): void {
    const index = this.state.items.findIndex((item) => item.id === id);
    const item = this.state.items[index];
    if (item === undefined || this.#pendingDeletes.has(id)) return;
    const timer = this.#services.setTimer(() => void this.#commitDelete(id), UNDO_WINDOW_MS);
    this.#pendingDeletes.set(id, { timer, item, index });
    this.#set({ hiddenIds: new Set([...this.state.hiddenIds, id]) });
  }

  undoDelete(id: string): void {
    const pending = this.#pendingDeletes.get(id);
    if (pending === undefined) return;
    this.#services.clearTimer(pending.timer);
    this.#pendingDeletes.delete(id);
    this.#restore(id, pending.item, pending.index);
  }

  #restore(id: string, item: MeetingListItem, index: number): void {
    const hiddenIds = new Set(this.state.hiddenIds);
    hiddenIds.delete(id);
    let items = [...this.state.items];
    if (!items.some((existing) => existing.id === id)) items.splice(Math.min(index, items.length), 0, item);
    this.#set({ hiddenIds, items });
  }

  async #commitDelete(id: string): Promise<void> {
    const pending = this.#pendingDeletes.get(id);
    if (pending === undefined || this.#disposed) return;
    this.#pendingDeletes.delete(id);
    try {
      await this.#services.deleteMeeting(id);
    } catch (error) {
      console.warn('[home] delete meeting:', error);
      this.#restore(id, pending.item, pending.index);
      this.#services.deleteFailed();
      return;
    }
    this.#deletionEpoch++;
    const hiddenIds = new Set(this.state.hiddenIds);
    hiddenIds.delete(id);
    this.#set({ items: this.state.items.filter((item) => item.id !== id), hiddenIds });
    await this.refreshAll();
  }

  finishAccepted(id: string): void {
    this.#set({ savingIds: new Set([...this.state.savingIds, id]) });
  }

  finished(id: string): void {
    const savingIds = new Set(this.state.savingIds);
    savingIds.delete(id);
    this.#set({ savingIds });
  }

  finishBegan(): void {
    this.#set({ finishing: true });
  }

  // A finish has ended once no meeting runs.
  activeRead(active: boolean): void {
    if (!active && this.state.finishing) this.#set({ finishing: false });
  }

  // A failed finish of a meeting being saved: the list gives way to the
  // error; true when it was such a meeting. Any other failed finish has
  // ended the finish that began.
  finishFailedFor(id: unknown): boolean {
    if (typeof id !== 'string' || !this.state.savingIds.has(id)) {
      this.#set({ finishing: false });
      return false;
    }
    const items = this.state.items.map((item) => {
      if (item.id !== id || item.summaryStatus !== 'generating') return item;
      const { summaryStatus: _dropped, ...rest } = item;
      return rest;
    });
    this.#set({ items, finishFailed: true });
    return true;
  }

  needsPolling(): boolean {
    return this.state.savingIds.size > 0 || this.state.items.some((item) => item.summaryStatus === 'generating');
  }

  dispose(): void {
    for (const pending of this.#pendingDeletes.values()) this.#services.clearTimer(pending.timer);
    this.#pendingDeletes.clear();
    this.#disposed = true;
    this.#listeners.clear();
  }
}
