// Lines, spaces and paragraphs from the positions of a page's text items.
import { describe, expect, it } from 'vitest';
import { pdfItemsToText, type PdfTextItem } from './pdf-items';

// An item of size 10 at (x, y), `width` wide.
const at = (str: string, x: number, y: number, width = str.length * 5, size = 10): PdfTextItem => ({
  str,
  transform: [size, 0, 0, size, x, y],
  width,
  height: size,
});

describe('pdfItemsToText', () => {
  it('joins items of one baseline, with a space only across a real gap', () => {
    expect(pdfItemsToText([at('Hel', 0, 700, 15), at('lo', 15.5, 700, 10), at('world', 30, 700.5)])).toBe('Hello world');
    // A gap already spelled by a space gets no second one; runs of spaces shrink.
    expect(pdfItemsToText([at('a ', 0, 700, 10), at('b', 20, 700), at('c   d', 26, 700)])).toBe('a bc d');
    // Zero-width items ask for a wider gap before a space.
    expect(pdfItemsToText([at('x', 0, 700, 0), at('y', 5, 700, 0), at('z', 15, 700, 0)])).toBe('xy z');
  });

  it('breaks lines on a new baseline or a step back to the left, paragraphs on a wide drop', () => {
    const text = pdfItemsToText([
      at('first line', 0, 700),
      at('second line', 0, 688),
      at('new paragraph', 50, 650),
      at('back left', 120, 650),
      at('again', 0, 650),
    ]);
    expect(text).toBe('first line\nsecond line\n\nnew paragraph back left\nagain');
  });

  it('honours an end of line without a position, drops NULs and empty pages', () => {
    expect(pdfItemsToText([at('one', 0, 700), { str: '', hasEOL: true }, at('two', 20, 700)])).toBe('one\ntwo');
    expect(pdfItemsToText([at('a\u0000b', 0, 700), { str: '', hasEOL: true, transform: [1, 0, 0, 1, 0, 0] }])).toBe('ab');
    expect(pdfItemsToText([])).toBe('');
    expect(pdfItemsToText([at('   ', 0, 700)])).toBe('');
  });
});
