// @vitest-environment node
// PDFs written here byte by byte, read by pdf.js on the test's thread (the
// page's path where no worker starts): the page bound and the deadline.
import { describe, expect, it } from 'vitest';
import { pdfOfPages } from '../shared/testing/pdf-of-pages';
import { KbExtractError, MAX_PDF_PAGES } from './extract-errors';
import { extractPdfText } from './pdf-text';

// What pdf.js takes from the web platform and Node 20 lacks: a matrix it
// builds when it loads (reading text never uses it), Promise.try and
// Uint8Array's toHex.
const bytes = Uint8Array.prototype as unknown as { toHex?: (this: Uint8Array) => string };
bytes.toHex ??= function toHex(this: Uint8Array) {
  return Array.from(this, (byte) => byte.toString(16).padStart(2, '0')).join('');
};
const promise = Promise as unknown as { try?: (fn: (...args: unknown[]) => unknown, ...args: unknown[]) => Promise<unknown> };
promise.try ??= (fn, ...args) => new Promise((resolve) => resolve(fn(...args)));
(globalThis as { DOMMatrix?: unknown }).DOMMatrix ??= class {
  a = 1;
  b = 0;
  c = 0;
  d = 1;
  e = 0;
  f = 0;
};

async function failure(work: Promise<unknown>): Promise<string> {
  try {
    await work;
  } catch (error) {
    expect(error).toBeInstanceOf(KbExtractError);
    return (error as KbExtractError).code;
  }
  return 'read';
}

describe('extractPdfText', () => {
  it('reads the text of every page', async () => {
    expect(await extractPdfText(pdfOfPages(2, 'Price list'), { inThread: true })).toBe('Price list\n\nPrice list');
  });

  it('refuses a PDF of 100,000 empty pages, and one page more than the bound', async () => {
    const bytes = pdfOfPages(100_000);
    expect(bytes.length).toBeGreaterThan(10_000_000);
    expect(await failure(extractPdfText(bytes, { inThread: true }))).toBe('too_many_pages');
    expect(await failure(extractPdfText(pdfOfPages(MAX_PDF_PAGES + 1), { inThread: true }))).toBe('too_many_pages');
    expect(await extractPdfText(pdfOfPages(50), { inThread: true })).toBe('');
  }, 60_000);

  it('stops at the deadline', async () => {
    expect(await failure(extractPdfText(pdfOfPages(3, 'x'), { inThread: true, deadline: Date.now() - 1 }))).toBe('timed_out');
  });
});
