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
const INVISIBLE_ANY = /[\u200B-\u200F\u202A-\u202E\u2060-\u206F\uFEFF]/;

// Only these characters normalise to the "<" or "&" a tag starts with; a
// text without any of them holds no tag.
export const TAG_OPENERS = /[<&\uFE60\uFE64\uFF06\uFF1C]/;
// Stretches of the text taken whole when normalising them changes nothing.
const PIECE = 256;

// The matching view is built piece by piece: a piece that normalisation
// leaves as it is maps onto the text one to one; only the others are
// walked code point by code point.
export function stripPromptTags(text: string): string {
  if (text === '' || !TAG_OPENERS.test(text)) return text;
  let view = '';
  // Per stretch of the view: where it starts in the view and in the text;
  // one to one, or one code point of the text for the whole stretch.
  const viewStarts: number[] = [];
  const textStarts: number[] = [];
  const textEnds: number[] = [];
  const whole: boolean[] = [];
  let offset = 0;
  while (offset < text.length) {
    let end = Math.min(text.length, offset + PIECE);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end += 1;
    const piece = text.slice(offset, end);
    if (!INVISIBLE_ANY.test(piece) && piece.normalize('NFKC') === piece) {
      viewStarts.push(view.length);
      textStarts.push(offset);
      textEnds.push(end);
      whole.push(true);
      view += piece;
    } else {
      for (const point of piece) {
        const shown = point.normalize('NFKC').replace(INVISIBLE, '');
        viewStarts.push(view.length);
        textStarts.push(offset);
        offset += point.length;
        textEnds.push(offset);
        whole.push(false);
        view += shown;
      }
    }
    offset = end;
  }
  // The stretch holding a unit of the view.
  const stretchOf = (unit: number): number => {
    let low = 0;
    let high = viewStarts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (viewStarts[middle]! <= unit) low = middle;
      else high = middle - 1;
    }
    return low;
  };
  const startOf = (unit: number): number => {
    const at = stretchOf(unit);
    return whole[at] ? textStarts[at]! + unit - viewStarts[at]! : textStarts[at]!;
  };
  const endOf = (unit: number): number => {
    const at = stretchOf(unit);
    return whole[at] ? textStarts[at]! + unit - viewStarts[at]! + 1 : textEnds[at]!;
  };
  let out = '';
  let kept = 0;
  for (const match of view.matchAll(TAG)) {
    out += text.slice(kept, startOf(match.index));
    kept = endOf(match.index + match[0].length - 1);
  }
  return kept === 0 ? text : out + text.slice(kept);
}
