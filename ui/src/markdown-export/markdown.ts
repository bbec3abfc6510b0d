// A finished meeting as a Markdown file: front matter that names the
// meeting, the summary and the transcript; and the file's name.
import { parseSummary, type Meeting } from '../shared/meetings-api';

export interface MarkdownLine {
  channel: 'M' | 'K';
  text: string;
}

export interface MeetingMarkdownInput {
  id: string;
  title: string;
  startedAt: string;
  durationSec: number;
  summary: string;
  lines: readonly MarkdownLine[];
  locale: string;
  profileName?: string | null;
}

interface Texts {
  me: string;
  others: string;
  untitled: string;
  defaultProfile: string;
  summary: string;
  transcript: string;
  emptyTranscript: string;
  highlights: string;
  discussed: string;
  decisions: string;
  tasks: string;
  openQuestions: string;
}

const RUSSIAN: Texts = {
  me: 'Я',
  others: 'Собеседники',
  untitled: 'Встреча без названия',
  defaultProfile: 'Базовый',
  summary: '## Сводка',
  transcript: '## Транскрипт',
  emptyTranscript: '_Транскрипт пуст._',
  highlights: 'Главное',
  discussed: 'Обсудили',
  decisions: 'Решения',
  tasks: 'Задачи',
  openQuestions: 'Открытые вопросы',
};

const ENGLISH: Texts = {
  me: 'Me',
  others: 'Others',
  untitled: 'Untitled meeting',
  defaultProfile: 'Default',
  summary: '## Summary',
  transcript: '## Transcript',
  emptyTranscript: '_Transcript is empty._',
  highlights: 'Highlights',
  discussed: 'Discussed',
  decisions: 'Decisions',
  tasks: 'Tasks',
  openQuestions: 'Open questions',
};

// The file's own language, not the page's: Russian or English.
const textsFor = (locale: string): Texts => (locale.toLowerCase().startsWith('ru') ? RUSSIAN : ENGLISH);

export function yamlQuote(value: string): string {
  return `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\r?\n/g, ' ')}"`;
}

export function formatDurationShort(seconds: number): string {
  const whole = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m ${whole % 60}s`;
  return `${whole}s`;
}

const pad = (n: number) => String(n).padStart(2, '0');

export function markdownFileName(id: string, title: string | null | undefined, startedAt: string | null | undefined): string {
  const time = Date.parse(startedAt ?? '');
  const date = Number.isFinite(time)
    ? (() => {
        const d = new Date(time);
        return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}_${pad(d.getUTCHours())}-${pad(d.getUTCMinutes())}`;
      })()
    : 'meeting';
  const source = (title ?? '').trim() === '' ? 'meeting' : (title ?? '');
  let slug = [...source.trim().toLowerCase().replace(/[^a-z0-9а-яё_-]+/g, '-').replace(/^-+|-+$/g, '')].slice(0, 48).join('');
  if (slug === '') slug = [...id].slice(0, 8).join('');
  if (slug === '') slug = 'note';
  return `${date}_${slug}.md`;
}

const nonEmpty = (items: readonly string[]) => items.map((item) => item.trim()).filter((item) => item !== '');

export function summaryToMarkdown(meeting: Pick<Meeting, 'summary'>, locale: string): string {
  const parsed = parseSummary(meeting);
  if (parsed === undefined) {
    const text = typeof meeting.summary === 'string' ? meeting.summary.trim() : '';
    return text.startsWith('{') ? '' : text;
  }
  const out: string[] = [];
  const list = (heading: string, items: readonly string[]) => {
    const kept = nonEmpty(items);
    if (kept.length === 0) return;
    out.push(`### ${heading}`, ...kept.map((item) => `- ${item}`), '');
  };
  if (parsed.kind === 'sections') {
    for (const section of parsed.sections) {
      if (section.title.trim() !== '') list(section.title.trim(), section.items);
    }
  } else {
    const texts = textsFor(locale);
    if (parsed.overview.trim() !== '') out.push(parsed.overview.trim(), '');
    list(texts.highlights, parsed.highlights);
    list(texts.discussed, parsed.discussed);
    list(texts.decisions, parsed.decisions);
    const tasks = parsed.tasks.filter((task) => task.text.trim() !== '');
    if (tasks.length > 0) {
      out.push(`### ${texts.tasks}`);
      for (const task of tasks) {
        const who = task.assignee.trim() === '' ? '' : ` (${task.assignee.trim()})`;
        out.push(`- [${task.done ? 'x' : ' '}] ${task.text.trim()}${who}`);
      }
      out.push('');
    }
    list(texts.openQuestions, parsed.open_questions);
  }
  return out.join('\n').trim();
}

export function buildMeetingMarkdown(input: MeetingMarkdownInput): string {
  const texts = textsFor(input.locale);
  const title = input.title.trim() === '' ? texts.untitled : input.title;
  const profile = (input.profileName ?? '').trim() === '' ? texts.defaultProfile : (input.profileName as string);
  const spoken = (channel: 'M' | 'K') => input.lines.some((line) => line.channel === channel && line.text.trim() !== '');
  const speakers = [...(spoken('M') ? [texts.me] : []), ...(spoken('K') ? [texts.others] : [])];
  const out = [
    '---',
    `id: ${yamlQuote(input.id)}`,
    `title: ${yamlQuote(title)}`,
    `date: ${yamlQuote(input.startedAt)}`,
    `duration: ${yamlQuote(formatDurationShort(input.durationSec))}`,
    `profile: ${yamlQuote(profile)}`,
    `speakers: [${speakers.map(yamlQuote).join(', ')}]`,
    'source: "Brivaneth"',
    '---',
    '',
    `# ${title}`,
    '',
  ];
  const summary = input.summary.trim();
  if (summary !== '') out.push(texts.summary, '', summary, '');
  out.push(texts.transcript, '');
  const lines = input.lines.filter((line) => line.text.trim() !== '');
  if (lines.length === 0) out.push(texts.emptyTranscript, '');
  else {
    for (const line of lines) out.push(`- **${line.channel === 'M' ? texts.me : texts.others}:** ${line.text.trim()}`);
    out.push('');
  }
  return `${out.join('\n').trimEnd()}\n`;
}

// Paths as shown: without the verbatim prefixes of Windows paths.
export function displayExportDir(path: string): string {
  if (path.startsWith('\\\\?\\UNC\\')) return `\\\\${path.slice(8)}`;
  if (path.startsWith('\\\\?\\')) return path.slice(4);
  return path;
}

export const DEFAULT_DISPLAY_DIR = 'Documents/Brivaneth';

export function shortenPathForDisplay(path: string, n = 44): string {
  const shown = displayExportDir(path) || DEFAULT_DISPLAY_DIR;
  const chars = [...shown];
  if (chars.length <= n) return shown;
  const separator = shown.includes('\\') ? '\\' : '/';
  const parts = shown.split(separator).filter((part) => part !== '');
  if (parts.length >= 4) {
    const lead = shown.startsWith('/') ? '/' : '';
    const short = `${lead}${[parts[0], parts[1], '...', parts[parts.length - 2], parts[parts.length - 1]].join(separator)}`;
    if ([...short].length <= n + 6) return short;
  }
  const a = Math.max(8, Math.floor((n - 3) * 0.45));
  const b = Math.max(10, n - 3 - a);
  return `${chars.slice(0, a).join('')}...${chars.slice(chars.length - b).join('')}`;
}
