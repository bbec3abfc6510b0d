// Hostile answers: deep nesting, great length and many formulas reach the
// renderer only as far as it is quick with them; the rest shows as plain
// text, and nothing takes the page down.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountStrict } from '../../home/testing/render';
import { AnswerMarkdown } from './AnswerMarkdown';
import { lineNesting, MAX_FORMULAS, MAX_MARKDOWN_CHARS, MAX_NESTING, MAX_PLAIN_CHARS, PLAIN_STRETCH_CHARS, plainStretches, splitAnswer } from './bounds';
import { stripPromptTags, TAG_OPENERS } from './prompt-tags';

let unmount: (() => Promise<void>) | undefined;
afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  vi.restoreAllMocks();
});

async function render(text: string): Promise<HTMLElement> {
  const view = await mountStrict(<AnswerMarkdown text={text} />);
  unmount = view.unmount;
  return document.querySelector<HTMLElement>('[data-answer-markdown]')!;
}

// The deepest chain of lists and quotes in the rendered answer.
function containerDepth(root: Element): number {
  let deepest = 0;
  const walk = (element: Element, depth: number) => {
    const here = ['UL', 'OL', 'BLOCKQUOTE'].includes(element.tagName) ? depth + 1 : depth;
    deepest = Math.max(deepest, here);
    for (const child of element.children) walk(child, here);
  };
  walk(root, 0);
  return deepest;
}

const nestedList = (depth: number) => Array.from({ length: depth }, (_, level) => `${'  '.repeat(level)}- level ${level}`).join('\n');
const plainText = (root: Element) => root.querySelector('[data-answer-plain]')?.textContent ?? '';

describe('lineNesting', () => {
  it.each([
    ['plain text', 'Hello - there', 0],
    ['one list item', '- item', 1],
    ['quote in a list', '- > quoted', 2],
    ['ordered items', '1. 2) x', 2],
    ['indented item', '    - deep', 3],
    ['a tab counts to the next stop', '\t- deep', 3],
    ['markers without a space are text', '-x *y', 0],
    ['a year is not a list unless followed by a space', '2024.x', 0],
    ['quotes written together', '>>>', 3],
  ])('%s', (_name, line, depth) => {
    expect(lineNesting(line, 0, line.length)).toBe(depth);
  });
});

describe('splitAnswer', () => {
  it('leaves an ordinary answer whole', () => {
    const text = '**Итог**\n\n- one\n  - two\n\n> quote\n\n$x^2$';
    expect(splitAnswer(text)).toEqual({ markdown: text, plain: '', cut: false });
  });

  it('cuts before the first line nested too deep', () => {
    const text = nestedList(40);
    const { markdown, plain } = splitAnswer(text);
    expect(markdown + plain).toBe(text);
    expect(markdown.endsWith('\n')).toBe(true);
    const lines = markdown.split('\n').filter((line) => line !== '');
    expect(Math.max(...lines.map((line) => lineNesting(line, 0, line.length)))).toBeLessThanOrEqual(MAX_NESTING);
    expect(plain.startsWith(`${'  '.repeat(lines.length)}- level ${lines.length}`)).toBe(true);
  });

  it('cuts a long answer at a line start, and a long line at a space', () => {
    const lines = 'word '.repeat(20).trim();
    const long = Array.from({ length: 1_000 }, () => lines).join('\n');
    const byLines = splitAnswer(long);
    expect(byLines.markdown.length).toBeLessThanOrEqual(MAX_MARKDOWN_CHARS);
    expect(byLines.plain.startsWith('word')).toBe(true);
    expect(byLines.markdown + byLines.plain).toBe(long);

    const oneLine = 'word '.repeat(20_000);
    const bySpace = splitAnswer(oneLine);
    expect(bySpace.markdown.length).toBeLessThanOrEqual(MAX_MARKDOWN_CHARS);
    expect(bySpace.markdown.endsWith(' ')).toBe(true);
    expect(bySpace.markdown + bySpace.plain).toBe(oneLine);
  });

  it('never splits a surrogate pair where no space is near', () => {
    const text = 'a' + '😀'.repeat(MAX_MARKDOWN_CHARS);
    const { markdown, plain } = splitAnswer(text);
    expect(markdown + plain).toBe(text);
    expect(plain.codePointAt(0)).toBe(0x1f600);
  });

  it('cuts the plain text too past its own bound', () => {
    const { plain, cut } = splitAnswer('>'.repeat(30) + ' x\n' + 'y '.repeat(MAX_PLAIN_CHARS / 2 + 10));
    expect(cut).toBe(true);
    expect(plain.length).toBeLessThanOrEqual(MAX_PLAIN_CHARS);
  });
});

describe('plainStretches', () => {
  it('keeps the text whole, in stretches ending at line breaks or spaces', () => {
    const lines = Array.from({ length: 5_000 }, (_, index) => `line ${index} `.repeat(3)).join('\n');
    const spaces = 'word '.repeat(20_000);
    for (const text of [lines, spaces, 'short']) {
      const stretches = plainStretches(text);
      expect(stretches.join('')).toBe(text);
      expect(Math.max(...stretches.map((stretch) => stretch.length))).toBeLessThanOrEqual(PLAIN_STRETCH_CHARS);
      for (const stretch of stretches.slice(0, -1)) expect(stretch).toMatch(text === lines ? /\n$/ : / $/);
    }
  });
});

describe('stripPromptTags on long texts', () => {
  it('finds the few characters a tag can start with', () => {
    // Every code point whose normal form holds "<" or "&" is one of them.
    for (let point = 0; point <= 0x10ffff; point += 1) {
      if (point >= 0xd800 && point <= 0xdfff) continue;
      const normal = String.fromCodePoint(point).normalize('NFKC');
      if (normal.includes('<') || normal.includes('&')) expect(TAG_OPENERS.test(String.fromCodePoint(point)), point.toString(16)).toBe(true);
    }
  });

  it('removes tags deep inside a long text, also across whole and walked stretches', () => {
    const filler = 'Обычный текст без тегов. '.repeat(400);
    const text = `${filler}A＜task_0a1b2c3d>B${filler}é\u0301<summ\u200Bary_0123abcd>C${'x'.repeat(250)}<history_89abcdef>`;
    expect(stripPromptTags(text)).toBe(`${filler}AB${filler}é\u0301C${'x'.repeat(250)}`);
  });
});

// Big fixtures: on a busy machine jsdom needs its time with them.
describe('hostile answers', { timeout: 60_000 }, () => {
  it.each([
    ['"- " 2,000 times', '- '.repeat(2_000)],
    ['"- " 2,000 times before a word', `${'- '.repeat(2_000)}x`],
    ['">" 5,000 times', '>'.repeat(5_000)],
    ['">" 5,000 times before a word', `${'>'.repeat(5_000)} x`],
  ])('renders %s without the page falling', async (_name, text) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const root = await render(text);
    expect(root.isConnected).toBe(true);
    expect(containerDepth(root)).toBeLessThanOrEqual(MAX_NESTING);
    expect(root.textContent?.replace(/\s/g, '')).toBe(text.replace(/\s/g, ''));
    expect(error).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([500, 1_000])('renders a list nested %s deep as lists up to the bound, the rest as text', async (depth) => {
    const root = await render(nestedList(depth));
    const depthShown = containerDepth(root);
    expect(depthShown).toBeGreaterThan(MAX_NESTING / 2);
    expect(depthShown).toBeLessThanOrEqual(MAX_NESTING);
    expect(plainText(root).trimEnd().endsWith(`- level ${depth - 1}`)).toBe(true);
    expect(root.querySelectorAll('li')).toHaveLength(depthShown);
  });

  it('renders a 2 MB answer as Markdown up to the bound and the rest as text', async () => {
    const paragraph = 'Paragraph with **bold**, *italic* and `code` words, repeated.\n\n';
    const text = paragraph.repeat(Math.ceil(2_000_000 / paragraph.length));
    const root = await render(text);
    const strong = root.querySelectorAll('strong').length;
    expect(strong).toBeGreaterThan(100);
    expect(strong * paragraph.length).toBeLessThanOrEqual(MAX_MARKDOWN_CHARS + paragraph.length);
    const plain = plainText(root);
    expect(text.endsWith(plain)).toBe(true);
    expect(plain.length).toBeGreaterThan(1_900_000);
  });

  it('typesets only so many of 3,000 inline formulas and shows the others as written', async () => {
    const text = Array.from({ length: 3_000 }, (_, index) => `$x_{${index}}$`).join(' ');
    const root = await render(text);
    expect(root.querySelectorAll('.katex')).toHaveLength(MAX_FORMULAS);
    expect(root.textContent).toContain(`$x_{${MAX_FORMULAS}}$`);
    expect(root.textContent).toContain('$x_{2999}$');
    expect(root.textContent).not.toContain(`$x_{${MAX_FORMULAS - 1}}$`);
  });

  it('shows display formulas past the budget as their text, in a paragraph of their own', async () => {
    const text = Array.from({ length: MAX_FORMULAS + 2 }, (_, index) => `$$\ny_${index}\n$$`).join('\n\n');
    const root = await render(text);
    expect(root.querySelectorAll('.katex-display')).toHaveLength(MAX_FORMULAS);
    const last = [...root.querySelectorAll('p')].at(-1);
    expect(last?.textContent).toBe(`$$\ny_${MAX_FORMULAS + 1}\n$$`);
  });

  it('strips prompt tags from the plain part too', async () => {
    const root = await render(`${'>'.repeat(100)} deep<summary_0123abcd> end`);
    expect(plainText(root)).toBe(`${'>'.repeat(100)} deep end`);
  });
});
