// The home screen's automatic exports: the start-up backfill once the list is
// ready, and the meetings that become ready, each by the quick settings; no
// settings file counts as the defaults (export on, default folder).
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MeetingListItem } from '../shared/meetings-api';
import type { QuickSettings } from '../shared/quick-settings';
import { AutoMarkdownExport } from './auto-export';

const mocks = vi.hoisted(() => ({
  settings: vi.fn<() => Promise<Partial<QuickSettings> | null>>(),
  run: vi.fn(async (_options: Record<string, unknown>) => ({ exportedCount: 0, skippedCount: 0, failedCount: 0 })),
}));
vi.mock('../shared/quick-settings', () => ({ getQuickSettings: mocks.settings }));
vi.mock('../markdown-export/export-run', () => ({ exportMeetingsToMarkdown: mocks.run }));
vi.mock('../home/toasts', () => ({ toast: vi.fn() }));

const item = (id: string, fields: Partial<MeetingListItem> = {}) => ({ id, title: id, status: 'finished', ...fields }) as MeetingListItem;

async function observeReady(exporter: AutoMarkdownExport, items: MeetingListItem[]): Promise<void> {
  await exporter.observe(items, new Set(), true);
  await vi.waitFor(() => expect(mocks.settings).toHaveBeenCalled());
  await new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(() => {
  mocks.settings.mockReset();
  mocks.run.mockClear();
});

describe('the start-up backfill', () => {
  it.each([
    ['no settings file', null, [{ dir: undefined, locale: 'ru' }]],
    ['export on, a folder', { markdown_export_enabled: true, markdown_export_dir: ' /notes ' }, [{ dir: '/notes', locale: 'ru' }]],
    ['export on, the default folder', { markdown_export_enabled: true, markdown_export_dir: '' }, [{ dir: undefined, locale: 'ru' }]],
    ['export off', { markdown_export_enabled: false, markdown_export_dir: '/notes' }, []],
  ])('%s', async (_name, settings, runs) => {
    mocks.settings.mockResolvedValue(settings);
    const exporter = new AutoMarkdownExport(() => 'ru', (text) => text);
    await observeReady(exporter, [item('m1')]);
    expect(mocks.run.mock.calls.map(([options]) => options)).toEqual(runs);
  });

  it('runs once per home screen', async () => {
    mocks.settings.mockResolvedValue(null);
    const exporter = new AutoMarkdownExport(() => 'ru', (text) => text);
    await observeReady(exporter, [item('m1')]);
    await exporter.observe([item('m1'), item('m2')], new Set(), true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(mocks.run).toHaveBeenCalledTimes(1);
  });
});

describe('meetings that become ready', () => {
  it('are exported without a settings file, overwriting their files', async () => {
    mocks.settings.mockResolvedValue(null);
    const exporter = new AutoMarkdownExport(() => 'en', (text) => text);
    await observeReady(exporter, [item('m1', { summaryStatus: 'generating' })]);
    mocks.run.mockClear();
    await exporter.observe([item('m1')], new Set(), true);
    expect(mocks.run.mock.calls.map(([options]) => options)).toEqual([{ dir: undefined, locale: 'en', meetingIds: ['m1'], overwriteExisting: true }]);
  });

  it('include one whose accepted finish the list first shows finished, but no other meeting it shows for the first time', async () => {
    mocks.settings.mockResolvedValue(null);
    const exporter = new AutoMarkdownExport(() => 'en', (text) => text);
    await observeReady(exporter, [item('m1')]);
    mocks.run.mockClear();
    exporter.expect('m2');
    await exporter.observe([item('m2'), item('m1'), item('m0')], new Set(), true);
    expect(mocks.run.mock.calls.map(([options]) => options.meetingIds)).toEqual([['m2']]);
    await exporter.observe([item('m2'), item('m1'), item('m0')], new Set(), true);
    expect(mocks.run).toHaveBeenCalledTimes(1);
  });
});
