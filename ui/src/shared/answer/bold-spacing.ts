// Bold written with spaces inside its markers ("** word **") does not render
// as bold; models also glue a bold word to the next one. Both are repaired.
const PADDED_BOLD = /(?<!\*)\*\*(?!\*)([ \t]*)([^\s*](?:[^*\n]*?[^\s*])?)([ \t]*)(?<!\*)\*\*(?!\*)/g;
const NO_SPACE_BEFORE = new Set(['(', '[', '«', '/', '"', "'"]);
const NO_SPACE_AFTER = new Set(['.', ',', ';', ':', '!', '?', ')', ']', '}', '»', '"', "'"]);
const isSpace = (char: string) => /\s/u.test(char);

export function fixBoldSpacing(text: string): string {
  if (!text.includes('**')) return text;
  let out = '';
  let kept = 0;
  let replaced = false;
  let lastEnd = -1;
  for (const match of text.matchAll(PADDED_BOLD)) {
    const [whole, lead = '', inner = '', trail = ''] = match;
    if (lead === '' && trail === '') continue;
    const start = match.index;
    const end = start + whole.length;
    out += text.slice(kept, start);
    const before = text[start - 1];
    const after = text[end];
    const joinedSpace = lastEnd === start && out.endsWith(' ');
    if (lead !== '' && before !== undefined && !isSpace(before) && !NO_SPACE_BEFORE.has(before) && !joinedSpace) out += ' ';
    out += `**${inner}**`;
    if (trail !== '' && after !== undefined && !isSpace(after) && !NO_SPACE_AFTER.has(after)) out += ' ';
    kept = end;
    lastEnd = end;
    replaced = true;
  }
  return replaced ? out + text.slice(kept) : text;
}

const GLUED_BOLD = /(?<!\*)\*\*[^\s*](?:[^*\n]*?[^\s*])?\*\*(?!\*)(?=[A-Za-z0-9_А-Яа-яЁё])/g;

export function spaceAfterBold(text: string): string {
  return text.includes('**') ? text.replace(GLUED_BOLD, '$& ') : text;
}
