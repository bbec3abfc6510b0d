// Prompt-section tags that leak into answers ("<transcript_1a2b3c4d>") are
// removed. They are found in a normalised view of the text, so full-width
// brackets or zero-width characters inside a tag cannot hide it, but only
// the tags' own characters are cut from the original text.
const TAG_NAMES = [
  'transcript',
  'rag_context',
  'history',
  'user_question',
  'question',
  'task',
  'wish',
  'profile',
  'current_focus',
  'summary',
  'fact_registry',
  'fact_ledger',
  'attachments',
  'context',
  'detail',
];
const TAG = new RegExp(`\\\\?(?:<|&lt;)\\/?(?:${TAG_NAMES.join('|')})_[0-9a-f]{8}(?:>|&gt;)`, 'gi');
const INVISIBLE = /[\u200B-\u200F\u202A-\u202E\u2060-\u206F\uFEFF]/g;

export function stripPromptTags(text: string): string {
  if (text === '') return text;
  let view = '';
  const starts: number[] = [];
  const ends: number[] = [];
  let offset = 0;
  for (const point of text) {
    const end = offset + point.length;
    const shown = point.normalize('NFKC').replace(INVISIBLE, '');
    for (let unit = 0; unit < shown.length; unit += 1) {
      starts.push(offset);
      ends.push(end);
    }
    view += shown;
    offset = end;
  }
  let out = '';
  let kept = 0;
  for (const match of view.matchAll(TAG)) {
    const first = match.index;
    const last = first + match[0].length - 1;
    out += text.slice(kept, starts[first]);
    kept = ends[last] ?? kept;
  }
  return kept === 0 ? text : out + text.slice(kept);
}
