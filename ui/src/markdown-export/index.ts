// The Markdown export: the file generator, the export runs and the settings card.
import { registerSettingsSlot } from '../settings';
import { MarkdownExportSection } from './MarkdownExportSection';

export { exportMeetingsToMarkdown, type ExportOptions, type ExportResult } from './export-run';
export { buildMeetingMarkdown, markdownFileName, summaryToMarkdown, shortenPathForDisplay, displayExportDir } from './markdown';

let registered = false;

// Puts the card into the settings slot "markdown-export"; once per page.
export function registerMarkdownExportSettings(): void {
  if (registered) return;
  registered = true;
  registerSettingsSlot('markdown-export', MarkdownExportSection);
}
