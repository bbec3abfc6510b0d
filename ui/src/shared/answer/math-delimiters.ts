// Maths in answers comes as "\(…\)", "\[…\]" or dollars, and dollars also
// stand for money. The maths extension reads any pair of single dollars as a
// formula, so a dollar that looks like a price is escaped here; "\(" and
// "\[" become the dollar forms the extension knows.
const NUMBER = String.raw`\d+(?:[.,]\d+)?`;
const BREAK = '.,;:!?';
const LATIN_GREEK = String.raw`A-Za-z\p{Script=Greek}`;
const OPERATORS = String.raw`+\-−|<>=/!*^_~`;

const PRICE_WITHOUT_CLOSER = new RegExp(`^${NUMBER}(?:[\\s${BREAK}]|$)`, 'u');
const PRICE_BEFORE_RANGE = new RegExp(`^${NUMBER}[-/]$`);
const AMOUNT_AND_WORDS = new RegExp(`^${NUMBER}(?:[${BREAK}]?\\s[\\p{L}\\s${BREAK}]*|[${BREAK}])$`, 'u');
const ENDS_WITH_BREAK_OR_SPACE = new RegExp(`[\\s${BREAK}]$`, 'u');
const LATIN_GREEK_WORDS = new RegExp(
  `^${NUMBER}(?:[.,]?\\s+(?!(?:and|or|formula)(?![${LATIN_GREEK}]))[${LATIN_GREEK}]+)*\\s+$`,
  'iu',
);
const OPENS_FORMULA = new RegExp(`^(?:[\\p{L}\\d\\\\([{${OPERATORS}]|\\.\\d)`, 'u');
const ONLY_OPERATORS = new RegExp(`^[${OPERATORS}]+$`);
const ONE_OPERATOR = new RegExp(`^[${OPERATORS}]$`);
const MATHS_AFTER = [
  new RegExp(`^${NUMBER}(?:[${LATIN_GREEK}]+|\\s*[+\\-−|<>=/*^_]\\s*\\S+)?$`, 'u'),
  /^\\[A-Za-z]/,
  /^\.\d/,
  /^[+\-−|>=/^]\S/,
  new RegExp(`^![${LATIN_GREEK}\\d]`, 'u'),
  /^<[^>\s]*$/,
  /^[*_~][^*_~\s]*$/,
  new RegExp(`^[${LATIN_GREEK}]+\\s*(?:[\\^_+\\-−|<>=/*]|\\\\)\\s*\\S`, 'u'),
];
const BARE_WORD = /^\p{L}+$/u;
const STREAMING_TAIL = [new RegExp(`^${NUMBER}[${BREAK}]\\s*$`), /(?:\p{L}\p{L}|[А-Яа-яЁё])\s$/u];

export type BlockquoteTest = (position: number) => boolean;

interface Closing {
  content: string;
  next: string;
  later: number; // the next "$" after the closer, -1 when none
  between: string;
  trimmed: string;
  betweenStart: number;
}

function looksLikeLatinGreekAmount(content: string): boolean {
  return LATIN_GREEK_WORDS.test(content);
}

function isBlockquoteMarker(closing: Closing, offset: number, inBlockquote: BlockquoteTest): boolean {
  if (!closing.trimmed.startsWith('>')) return false;
  const marker = closing.between.indexOf('>');
  if (!closing.between.slice(0, marker).includes('\n')) return false;
  return inBlockquote(offset + closing.betweenStart + marker);
}

function mathsAfterCloser(closing: Closing, offset: number, inBlockquote: BlockquoteTest): boolean {
  if (isBlockquoteMarker(closing, offset, inBlockquote)) return false;
  return MATHS_AFTER.some((pattern) => pattern.test(closing.trimmed));
}

function closerOpensFormula(closing: Closing, streaming: boolean, offset: number, inBlockquote: BlockquoteTest): boolean {
  const { next, later, trimmed, content } = closing;
  const hasLater = later >= 0;
  if (!(next === '$' || OPENS_FORMULA.test(trimmed))) return false;
  if (!(streaming || hasLater)) return false;
  if (hasLater && ONLY_OPERATORS.test(trimmed)) return false;
  const amount = looksLikeLatinGreekAmount(content);
  if (streaming && !hasLater && ONE_OPERATOR.test(trimmed) && amount) return false;
  if (amount && next !== '$' && !mathsAfterCloser(closing, offset, inBlockquote) && !BARE_WORD.test(closing.between)) return false;
  return true;
}

function streamingTail(closing: Closing, streaming: boolean): boolean {
  return streaming && closing.later < 0 && closing.trimmed === '' && STREAMING_TAIL.some((pattern) => pattern.test(closing.content));
}

function isCurrency(closing: Closing, streaming: boolean, offset: number, inBlockquote: BlockquoteTest): boolean {
  const { content, next } = closing;
  if (!/^\d/.test(content)) return false;
  const range = /^\d$/.test(next) && (/\s$/u.test(content) || PRICE_BEFORE_RANGE.test(content));
  if (range) return true;
  const amount = AMOUNT_AND_WORDS.test(content) && ENDS_WITH_BREAK_OR_SPACE.test(content);
  return amount && (closerOpensFormula(closing, streaming, offset, inBlockquote) || streamingTail(closing, streaming));
}

// `offset` is where the segment starts in the whole text, for the blockquote test.
export function normalizeMathDelimiters(segment: string, streaming: boolean, inBlockquote: BlockquoteTest, offset = 0): string {
  let out = '';
  let i = 0;
  const n = segment.length;
  while (i < n) {
    const char = segment[i] as string;
    const following = segment[i + 1];
    if (char === '\\' && (following === '(' || following === '[')) {
      const inline = following === '(';
      const closer = segment.indexOf(inline ? '\\)' : '\\]', i + 2);
      if (closer < 0) {
        // While streaming the formula shows once its closer has arrived.
        if (!streaming) out += segment.slice(i);
        return out;
      }
      const body = segment.slice(i + 2, closer);
      out += inline ? `$${body}$` : `\n$$\n${body}\n$$\n`;
      i = closer + 2;
      continue;
    }
    if (char === '\\' && following !== undefined) {
      out += char + following;
      i += 2;
      continue;
    }
    if (char === '$') {
      const opener = following === '$' ? '$$' : '$';
      const closer = segment.indexOf(opener, i + opener.length);
      if (closer < 0) {
        if (opener === '$' && PRICE_WITHOUT_CLOSER.test(segment.slice(i + 1))) {
          out += '\\$';
          i += 1;
          continue;
        }
        if (!streaming) out += segment.slice(i);
        return out;
      }
      if (opener === '$$') {
        out += segment.slice(i, closer + 2);
        i = closer + 2;
        continue;
      }
      const later = segment.indexOf('$', closer + 1);
      const between = segment.slice(closer + 1, later < 0 ? n : later);
      const closing: Closing = {
        content: segment.slice(i + 1, closer),
        next: segment[closer + 1] ?? '',
        later,
        between,
        trimmed: between.trim(),
        betweenStart: closer + 1,
      };
      if (isCurrency(closing, streaming, offset, inBlockquote)) {
        out += '\\$';
        i += 1;
        continue;
      }
      out += segment.slice(i, closer + 1);
      i = closer + 1;
      continue;
    }
    out += char;
    i += 1;
  }
  return out;
}

// Applies `change` to the text outside "$…$" and "$$…$$" spans.
export function mapOutsideMath(text: string, change: (plain: string) => string): string {
  if (!text.includes('$')) return change(text);
  let out = '';
  let plain = '';
  let i = 0;
  const n = text.length;
  const findCloser = (delimiter: string, from: number): number => {
    for (let j = from; j < n; j += 1) {
      if (text[j] === '\\') {
        j += 1;
        continue;
      }
      if (text.startsWith(delimiter, j)) return j;
    }
    return -1;
  };
  while (i < n) {
    const char = text[i] as string;
    if (char === '\\') {
      plain += text.slice(i, i + 2);
      i += 2;
      continue;
    }
    if (char === '$') {
      const delimiter = text[i + 1] === '$' ? '$$' : '$';
      const closer = findCloser(delimiter, i + delimiter.length);
      if (closer >= 0) {
        out += change(plain) + text.slice(i, closer + delimiter.length);
        plain = '';
        i = closer + delimiter.length;
        continue;
      }
    }
    plain += char;
    i += 1;
  }
  return out + change(plain);
}
