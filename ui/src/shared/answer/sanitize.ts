// The text an answer is rendered from: prompt tags gone, code left exactly as
// written, answer-choice lines repaired, maths delimiters normalised, prices
// escaped and bold spacing tightened outside maths.
import { fromMarkdown } from 'mdast-util-from-markdown';
import { fixBoldSpacing, spaceAfterBold } from './bold-spacing';
import { mapOutsideMath, normalizeMathDelimiters } from './math-delimiters';
import { stripPromptTags } from './prompt-tags';

type Range = [start: number, end: number];
interface MarkdownNode {
  type: string;
  position?: { start: { offset?: number }; end: { offset?: number } };
  children?: MarkdownNode[];
}

const MAY_HOLD_CODE = /[`\t<]| {4}|~~~/;
const ANSWER_CHOICE = /(^|\n)([ \t]*)\*\*(Ответ:[ \t]*)\\\*\\\*[ \t]*([A-EА-Д]\)[^\n]*?)\*\*(?:\\\*\\\*)?/g;

function rangesOf(tree: MarkdownNode, wanted: (node: MarkdownNode) => boolean): Range[] {
  const found: Range[] = [];
  const visit = (node: MarkdownNode) => {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (wanted(node) && start !== undefined && end !== undefined) {
      found.push([start, end]);
      return;
    }
    node.children?.forEach(visit);
  };
  visit(tree);
  return found;
}

const isCode = (node: MarkdownNode) => node.type === 'code' || node.type === 'inlineCode';

function repairAnswerChoices(plain: string): string {
  return plain.includes('Ответ:') ? plain.replace(ANSWER_CHOICE, '$1$2**$3$4**') : plain;
}

export function sanitizeAnswerMarkdown(text: string, streaming = false): string {
  const stripped = stripPromptTags(text);
  let tree: MarkdownNode | null = MAY_HOLD_CODE.test(stripped) ? (fromMarkdown(stripped) as MarkdownNode) : null;
  const code = tree === null ? [] : rangesOf(tree, isCode);

  // Alternating plain and code pieces; only plain ones change.
  const pieces: Array<{ text: string; code: boolean }> = [];
  let from = 0;
  for (const [start, end] of code) {
    pieces.push({ text: stripped.slice(from, start), code: false });
    pieces.push({ text: stripped.slice(start, end), code: true });
    from = end;
  }
  pieces.push({ text: stripped.slice(from), code: false });
  let repaired = false;
  for (const piece of pieces) {
    if (piece.code) continue;
    const fixed = repairAnswerChoices(piece.text);
    if (fixed !== piece.text) repaired = true;
    piece.text = fixed;
  }

  const whole = repaired ? pieces.map((piece) => piece.text).join('') : stripped;
  if (repaired) tree = null;
  let quotes: Range[] | null = null;
  const inBlockquote = (position: number) => {
    if (quotes === null) {
      tree ??= fromMarkdown(whole) as MarkdownNode;
      quotes = rangesOf(tree, (node) => node.type === 'blockquote');
    }
    return quotes.some(([start, end]) => position >= start && position < end);
  };

  let out = '';
  let offset = 0;
  for (const piece of pieces) {
    if (piece.code) out += piece.text;
    else {
      const maths = normalizeMathDelimiters(piece.text, streaming, inBlockquote, offset);
      out += spaceAfterBold(mapOutsideMath(maths, fixBoldSpacing));
    }
    offset += piece.text.length;
  }
  return out;
}
