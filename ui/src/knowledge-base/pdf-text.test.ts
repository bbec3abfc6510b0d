// @vitest-environment node
// PDFs written here byte by byte, read by pdf.js on the test's thread (the
// page's path where no worker starts): the page bound and the deadline.
import { describe, expect, it } from 'vitest';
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

// A PDF of `pages` pages; each shows `text` when it is given, else nothing.
function pdfOfPages(pages: number, text?: string): Uint8Array {
  const objects: string[] = [];
  const first = 5;
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  const kids = Array.from({ length: pages }, (_, index) => `${first + index} 0 R`).join(' ');
  objects[2] = `<< /Type /Pages /Count ${pages} /Kids [${kids}] >>`;
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  const content = text === undefined ? '' : `BT /F1 12 Tf 20 50 Td (${text}) Tj ET`;
  objects[4] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
  for (let index = 0; index < pages; index += 1) {
    objects[first + index] = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>';
  }
  const parts: string[] = ['%PDF-1.4\n'];
  const offsets: number[] = [];
  let length = parts[0]!.length;
  for (let number = 1; number < objects.length; number += 1) {
    offsets[number] = length;
    const object = `${number} 0 obj\n${objects[number]}\nendobj\n`;
    parts.push(object);
    length += object.length;
  }
  const xref = [`xref\n0 ${objects.length}\n`, '0000000000 65535 f \n'];
  for (let number = 1; number < objects.length; number += 1) xref.push(`${String(offsets[number]).padStart(10, '0')} 00000 n \n`);
  parts.push(...xref, `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`);
  return new TextEncoder().encode(parts.join(''));
}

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
