// The meeting e-mail as text and as HTML, the sections inside the HTML, and
// the recipient list. Pure functions over texts and a detached DOM, so the
// dialog and its tests share them.

export const EMAIL_SECTIONS = ['summary', 'transcript', 'chat'] as const;
export type EmailSection = (typeof EMAIL_SECTIONS)[number];

export const SECTION_LABELS: Record<EmailSection, string> = {
  summary: 'Сводка',
  transcript: 'Транскрипт',
  chat: 'Чат',
};

export const GREETING = 'Здравствуйте!\n\nОтправляю материалы встречи.';
export const SECTION_MARKER = 'data-meeting-email-section';
export const MAX_RECIPIENTS = 10;
export const MAX_SUBJECT_LENGTH = 160;
export const MAX_MESSAGE_LENGTH = 200_000;

export type SectionTexts = Record<EmailSection, string>;

export const inCanonicalOrder = (sections: Iterable<EmailSection>): EmailSection[] => {
  const chosen = new Set(sections);
  return EMAIL_SECTIONS.filter((section) => chosen.has(section));
};

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const BULLET = '- ';

// Blocks at blank lines; a block ending in "- " lines becomes a bold lead
// and a list, any other block one paragraph with line breaks.
export function textToHtml(text: string, firstLineBold = false): string {
  const blocks = text.replace(/\r\n?/g, '\n').split(/\n{2,}/);
  const out: string[] = [];
  for (const block of blocks) {
    const lines = block
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== '');
    if (lines.length === 0) continue;
    const firstBullet = lines.findIndex((line) => line.startsWith(BULLET));
    if (firstBullet !== -1 && lines.slice(firstBullet).every((line) => line.startsWith(BULLET))) {
      const lead = lines.slice(0, firstBullet);
      if (lead.length > 0) out.push(`<p><strong>${lead.map(escapeHtml).join('<br>')}</strong></p>`);
      const items = lines.slice(firstBullet).map((line) => `<li>${escapeHtml(line.slice(BULLET.length))}</li>`);
      out.push(`<ul>${items.join('')}</ul>`);
      continue;
    }
    const [first = '', ...rest] = lines.map(escapeHtml);
    const head = firstLineBold || lines[0]?.endsWith(':') ? `<strong>${first}</strong>` : first;
    out.push(`<p>${[head, ...rest].join('<br>')}</p>`);
  }
  return out.join('');
}

export interface Composer {
  t: (text: string) => string;
  texts: SectionTexts;
}

const hasContent = (texts: SectionTexts, section: EmailSection) => texts[section].trim() !== '';

export function sectionHtml(section: EmailSection, { t, texts }: Composer): string {
  const firstLineBold = section !== 'summary';
  return (
    `<div ${SECTION_MARKER}="${section}"><p><strong>${escapeHtml(t(SECTION_LABELS[section]))}</strong></p>` +
    `${textToHtml(texts[section].trim(), firstLineBold)}</div>`
  );
}

export function composeText(sections: readonly EmailSection[], { t, texts }: Composer): string {
  const parts = [t(GREETING).trim()];
  for (const section of inCanonicalOrder(sections)) {
    if (hasContent(texts, section)) parts.push(`${t(SECTION_LABELS[section])}\n\n${texts[section].trim()}`);
  }
  return parts.join('\n\n');
}

export function composeHtml(sections: readonly EmailSection[], composer: Composer): string {
  const chosen = inCanonicalOrder(sections).filter((section) => hasContent(composer.texts, section));
  return textToHtml(composer.t(GREETING).trim()) + chosen.map((section) => sectionHtml(section, composer)).join('');
}

const parseFragment = (html: string): HTMLElement => {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
};

const serialise = (fragment: DocumentFragment): string => {
  const holder = document.createElement('div');
  holder.append(fragment);
  return holder.innerHTML;
};

const findSection = (root: HTMLElement, section: EmailSection) => root.querySelector(`[${SECTION_MARKER}="${section}"]`);

// The HTML after the chosen sections changed. Sections already in the
// message keep their current (possibly edited) HTML; when the user deleted
// one of them, the message is left alone rather than guessed at.
export function changeSections(
  html: string,
  before: readonly EmailSection[],
  after: readonly EmailSection[],
  composer: Composer,
): string {
  const wanted = inCanonicalOrder(after).filter((section) => hasContent(composer.texts, section));
  if (before.length === 0) return html + wanted.map((section) => sectionHtml(section, composer)).join('');
  const root = parseFragment(html);
  const existing = new Map<EmailSection, Element>();
  for (const section of before) {
    const element = findSection(root, section);
    if (element === null) {
      if (!hasContent(composer.texts, section)) continue;
      return html;
    }
    existing.set(section, element);
  }
  const first = [...existing.values()].sort((a, b) =>
    a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1,
  )[0];
  let lead = html;
  if (first !== undefined) {
    const range = document.createRange();
    range.setStart(root, 0);
    range.setEndBefore(first);
    lead = serialise(range.cloneContents());
  }
  return lead + wanted.map((section) => existing.get(section)?.outerHTML ?? sectionHtml(section, composer)).join('');
}

const BLOCKS = new Set(['P', 'DIV', 'LI', 'UL', 'OL', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE']);

// The editor's text as a reader sees it: blocks on lines of their own, list
// items with their marks.
export function htmlToText(html: string): string {
  const root = parseFragment(html);
  let text = '';
  const breakLine = () => {
    if (text !== '' && !text.endsWith('\n')) text += '\n';
  };
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      text += node.textContent ?? '';
      return;
    }
    if (!(node instanceof Element)) return;
    if (node.tagName === 'BR') {
      text += '\n';
      return;
    }
    const block = BLOCKS.has(node.tagName);
    if (block) breakLine();
    if (node.tagName === 'P' && text !== '') text += '\n';
    if (node.tagName === 'LI') text += BULLET;
    node.childNodes.forEach(walk);
    if (block) breakLine();
  };
  root.childNodes.forEach(walk);
  return text.replace(/\n{3,}/g, '\n\n').trim();
}

export type RecipientResult = { recipients: string[] } | { error: string };

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// The list after an entry: every part of it an address, the union at most
// ten; otherwise the list stays and the error says why.
export function addRecipients(current: readonly string[], entry: string): RecipientResult {
  const parts = entry
    .split(/[,;\s]+/)
    .map((part) => part.toLowerCase())
    .filter((part) => part !== '');
  if (parts.some((part) => !ADDRESS.test(part))) return { error: 'Проверьте email получателя' };
  const union = [...new Set([...current, ...parts])];
  if (union.length > MAX_RECIPIENTS) return { error: 'Можно добавить не больше 10 адресов' };
  return { recipients: union };
}

export function newIdempotencyKey(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export interface SendReply {
  status?: string;
  failed_recipients?: unknown;
}

export type SendOutcome =
  | { kind: 'sent' }
  | { kind: 'partial-unnamed' }
  | { kind: 'partial'; failed: string[] }
  | { kind: 'failed'; newKey: boolean };

export function sendOutcome(reply: SendReply): SendOutcome {
  if (reply?.status !== 'partial') return { kind: 'sent' };
  const failed = Array.isArray(reply.failed_recipients)
    ? reply.failed_recipients.filter((value): value is string => typeof value === 'string' && value.trim() !== '')
    : [];
  return failed.length === 0 ? { kind: 'partial-unnamed' } : { kind: 'partial', failed: failed.map((a) => a.trim().toLowerCase()) };
}

// A send that certainly did not go out is retried under a new key; any
// other failure keeps the key so the backend can spot a repeat.
export function failureNeedsNewKey(errorText: string): boolean {
  return /http 502|email_delivery_failed/i.test(errorText);
}
