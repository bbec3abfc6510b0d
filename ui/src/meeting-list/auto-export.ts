// The home screen's Markdown exports: one backfill once the list is first
// ready, then each meeting that becomes ready while the page watches.
import { toast } from '../home/toasts';
import { getQuickSettings, type QuickSettings } from '../shared/quick-settings';
import { exportMeetingsToMarkdown } from '../markdown-export/export-run';
import type { MeetingListItem } from '../shared/meetings-api';

export const AUTO_SAVED_TOAST = 'Встреча сохранена в Markdown';

const isReady = (item: MeetingListItem, finishing: ReadonlySet<string>) =>
  item.status === 'finished' && item.summaryStatus !== 'generating' && !finishing.has(item.id);

export class AutoMarkdownExport {
  #notReady = new Set<string>();
  #wasReady = false;
  #backfillStarted = false;
  #settings: QuickSettings | null = null;

  constructor(
    private readonly locale: () => string,
    private readonly translate: (text: string) => string,
  ) {}

  // A meeting whose finish this page saw accepted counts as not ready until
  // the list shows it ready: the finish's two events may both arrive before
  // the list renders, so the list may never show it unready.
  expect(id: string): void {
    this.#notReady.add(id);
  }

  // Called on every change of the list or of the meetings being finished.
  async observe(items: readonly MeetingListItem[], finishing: ReadonlySet<string>, listReady: boolean): Promise<void> {
    for (const id of finishing) this.#notReady.add(id);
    const collected: string[] = [];
    for (const item of items) {
      if (!isReady(item, finishing)) this.#notReady.add(item.id);
      else if (this.#notReady.delete(item.id)) collected.push(item.id);
    }
    const firstReady = listReady && !this.#wasReady;
    if (listReady) this.#wasReady = true;
    if (firstReady) void this.#backfill();
    if (!this.#wasReady || firstReady || collected.length === 0) return;
    try {
      const settings = (await getQuickSettings()) ?? this.#settings;
      if (settings !== null) this.#settings = settings;
      if (settings?.markdown_export_enabled === false) return;
      const dir = settings?.markdown_export_dir?.trim() || undefined;
      const result = await exportMeetingsToMarkdown({ dir, locale: this.locale(), meetingIds: collected, overwriteExisting: true });
      if (result.exportedCount > 0) toast(this.translate(AUTO_SAVED_TOAST), { id: 'md-auto-saved' });
    } catch (error) {
      console.warn('[home] auto markdown export failed:', error);
    }
  }

  async #backfill(): Promise<void> {
    if (this.#backfillStarted) return;
    this.#backfillStarted = true;
    try {
      // No settings file yet means the defaults: export on, default folder.
      const settings = await getQuickSettings();
      if (settings !== null) this.#settings = settings;
      if (settings?.markdown_export_enabled === false) return;
      await exportMeetingsToMarkdown({ dir: settings?.markdown_export_dir.trim() || undefined, locale: this.locale() });
    } catch (error) {
      console.warn('[home] startup markdown backfill failed:', error);
    }
  }
}
