// What of an answer the Markdown renderer may see. The parser, the tree and
// the typesetting all grow faster than the text does with deep nesting and
// with length, so an answer is cut, at a line start or a space, before the
// first line nested deeper than the renderer allows or once it is longer
// than the renderer is quick with; the rest is shown as plain text. Within
// the Markdown part only so many formulas are typeset; later ones stay as
// they were written.
import type { Root } from 'mdast';

export const MAX_MARKDOWN_CHARS = 20_000;
export const MAX_NESTING = 24;
export const MAX_FORMULAS = 100;
export const MAX_FORMULA_CHARS = 10_000;
// Past this much the plain text is cut too: nobody reads it in a chat, and
// the whole text is still copied.
export const MAX_PLAIN_CHARS = 4_000_000;

// The plain part is laid out a stretch at a time: a stretch out of view
// costs the page nothing.
export const PLAIN_STRETCH_CHARS = 16_000;

export interface AnswerParts {
  markdown: string;
  plain: string;
  // The plain text was cut at MAX_PLAIN_CHARS.
  cut: boolean;
}

const WIDE_SPACE = 4;

// Containers a line opens or continues, counted generously: every quote or
// list marker at its start, and every two columns of indentation before
// them (a nested list item is indented by at least two); the one space that
// ends a marker is the marker's own.
export function lineNesting(text: string, start: number, end: number): number {
  let markers = 0;
  let columns = 0;
  let afterMarker = false;
  let at = start;
  while (at < end) {
    const char = text.charCodeAt(at);
    if (char === 0x20 || char === 0x09) {
      const width = char === 0x09 ? WIDE_SPACE - (columns % WIDE_SPACE) : 1;
      columns += afterMarker ? width - 1 : width;
      afterMarker = false;
      at += 1;
      continue;
    }
    let next = at + 1;
    if (char === 0x3e /* > */) {
      // a quote marker needs no space after it
    } else if ((char === 0x2d || char === 0x2a || char === 0x2b) /* - * + */ && isMarkerEnd(text, next, end)) {
      // a bullet
    } else {
      while (next < end && next - at <= 9 && text.charCodeAt(next - 1) >= 0x30 && text.charCodeAt(next - 1) <= 0x39) next += 1;
      const close = text.charCodeAt(next - 1);
      if (next - 1 === at || (close !== 0x2e && close !== 0x29) || !isMarkerEnd(text, next, end)) break;
    }
    markers += 1;
    afterMarker = true;
    at = next;
  }
  return markers + Math.floor(columns / 2);
}

function isMarkerEnd(text: string, at: number, end: number): boolean {
  if (at >= end) return true;
  const char = text.charCodeAt(at);
  return char === 0x20 || char === 0x09;
}

// A cut near `limit` that leaves every prompt tag whole: after a space or a
// line break when there is one in the last stretch, never inside a
// surrogate pair.
function cutNear(text: string, from: number, limit: number): number {
  for (let at = limit; at > Math.max(from, limit - 2_000); at -= 1) {
    const char = text.charCodeAt(at - 1);
    if (char === 0x20 || char === 0x0a || char === 0x09) return at;
  }
  const high = text.charCodeAt(limit - 1);
  return high >= 0xd800 && high <= 0xdbff ? limit - 1 : limit;
}

export function splitAnswer(text: string): AnswerParts {
  let cut = text.length;
  let lineStart = 0;
  while (lineStart < text.length) {
    if (lineStart >= MAX_MARKDOWN_CHARS) {
      cut = lineStart;
      break;
    }
    const newline = text.indexOf('\n', lineStart);
    const lineEnd = newline < 0 ? text.length : newline;
    if (lineNesting(text, lineStart, lineEnd) > MAX_NESTING) {
      cut = lineStart;
      break;
    }
    if (lineEnd > MAX_MARKDOWN_CHARS) {
      cut = cutNear(text, lineStart, MAX_MARKDOWN_CHARS);
      break;
    }
    lineStart = lineEnd + 1;
  }
  if (cut >= text.length) return { markdown: text, plain: '', cut: false };
  const rest = text.slice(cut);
  if (rest.length <= MAX_PLAIN_CHARS) return { markdown: text.slice(0, cut), plain: rest, cut: false };
  return { markdown: text.slice(0, cut), plain: rest.slice(0, cutNear(rest, 0, MAX_PLAIN_CHARS)), cut: true };
}

// Stretches of the plain part, each ending at a line break where one is
// near, else at a space.
export function plainStretches(plain: string): string[] {
  const stretches: string[] = [];
  let from = 0;
  while (plain.length - from > PLAIN_STRETCH_CHARS) {
    const limit = from + PLAIN_STRETCH_CHARS;
    const newline = plain.lastIndexOf('\n', limit - 1);
    const end = newline > from + PLAIN_STRETCH_CHARS / 2 ? newline + 1 : cutNear(plain, from, limit);
    stretches.push(plain.slice(from, end));
    from = end;
  }
  stretches.push(plain.slice(from));
  return stretches;
}

interface MathsNode {
  type: string;
  value?: string;
  position?: { start: { offset?: number }; end: { offset?: number } };
  children?: MathsNode[];
}

// After remark-math: formulas past the budget become the text they were
// written as.
export function remarkMathBudget() {
  return (root: Root, file: { toString(): string }) => {
    const tree = root as unknown as MathsNode;
    const source = String(file);
    let formulas = 0;
    let chars = 0;
    const visit = (node: MathsNode) => {
      if (node.children === undefined) return;
      for (const [index, child] of node.children.entries()) {
        if (child.type === 'math' || child.type === 'inlineMath') {
          formulas += 1;
          chars += child.value?.length ?? 0;
          if (formulas > MAX_FORMULAS || chars > MAX_FORMULA_CHARS) node.children[index] = asWritten(child, source);
        } else {
          visit(child);
        }
      }
    };
    visit(tree);
  };
}

function asWritten(node: MathsNode, source: string): MathsNode {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  const written = start !== undefined && end !== undefined ? source.slice(start, end) : `$${node.value ?? ''}$`;
  // Display maths stands where a paragraph would.
  return node.type === 'math' ? { type: 'paragraph', children: [{ type: 'text', value: written }] } : { type: 'text', value: written };
}
