// The text of a PDF through pdf.js, loaded on first use. pdf.js parses in a
// dedicated worker served with the pages; when none can be started, or when
// the caller already runs off the page, its worker code runs in the
// caller's thread instead. The worker ends with every file. A PDF of more
// pages than anyone uploads as knowledge is refused before any page is
// read, and the reading stops at the deadline.
import { KbExtractError, MAX_KB_TEXT_UNITS, MAX_PDF_PAGES } from './extract-errors';
import { pdfItemsToText, type PdfTextItem } from './pdf-items';

type PdfJs = typeof import('pdfjs-dist');
type PdfWorker = InstanceType<PdfJs['PDFWorker']>;

// pdf.js expects Promise.withResolvers, which Node 20 lacks.
function ensureWithResolvers(): void {
  const promise = Promise as unknown as { withResolvers?: unknown };
  if (typeof promise.withResolvers === 'function') return;
  promise.withResolvers = function withResolvers<T>() {
    let resolve!: (value: T | PromiseLike<T>) => void;
    let reject!: (reason?: unknown) => void;
    const created = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise: created, resolve, reject };
  };
}

let pdfjs: Promise<PdfJs> | null = null;
function loadPdfJs(): Promise<PdfJs> {
  ensureWithResolvers();
  pdfjs ??= import('pdfjs-dist').catch((error: unknown) => {
    pdfjs = null;
    throw error;
  });
  return pdfjs;
}

let mainThreadWorker: Promise<void> | null = null;
// The worker's code on the page: pdf.js finds it on globalThis.pdfjsWorker.
function loadMainThreadWorker(): Promise<void> {
  mainThreadWorker ??= import('pdfjs-dist/build/pdf.worker.min.mjs').then((module: unknown) => {
    (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = module;
  });
  return mainThreadWorker;
}

class WorkerFailure extends Error {}

function startDedicatedWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('pdfjs-dist/build/pdf.worker.min.mjs', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

export interface PdfReadOptions {
  // Run pdf.js in the calling thread, without a worker of its own.
  inThread?: boolean;
  // Date.now() past which the reading stops with "timed_out".
  deadline?: number;
}

async function readPages(lib: PdfJs, data: Uint8Array, worker: PdfWorker, failure: Promise<never> | null, deadline: number): Promise<string> {
  const task = lib.getDocument({ data, worker, isEvalSupported: false, disableFontFace: true, useWorkerFetch: false, verbosity: 0, stopAtErrors: false });
  const race = <T>(work: Promise<T>): Promise<T> => (failure === null ? work : Promise.race([work, failure]));
  let document: Awaited<typeof task.promise> | null = null;
  try {
    document = await race(task.promise);
    if (document.numPages > MAX_PDF_PAGES) throw new KbExtractError('too_many_pages');
    const pages: string[] = [];
    let units = 0;
    for (let number = 1; number <= document.numPages; number += 1) {
      if (Date.now() > deadline) throw new KbExtractError('timed_out');
      const page = await race(document.getPage(number));
      try {
        const content = await race(page.getTextContent());
        const text = pdfItemsToText(content.items as PdfTextItem[]);
        if (text !== '') {
          pages.push(text);
          units += text.length + 2;
        }
      } finally {
        page.cleanup();
      }
      // Past the limit the answer is "too long" whatever follows.
      if (units > MAX_KB_TEXT_UNITS) break;
    }
    return pages.join('\n\n').trim();
  } finally {
    await document?.destroy().catch(() => undefined);
    await task.destroy().catch(() => undefined);
  }
}

async function parseWith(lib: PdfJs, bytes: Uint8Array, dedicated: Worker | null, deadline: number): Promise<string> {
  let failure: Promise<never> | null = null;
  if (dedicated !== null) {
    failure = new Promise<never>((_, reject) => {
      dedicated.addEventListener('error', () => reject(new WorkerFailure('pdf worker failed')));
      dedicated.addEventListener('messageerror', () => reject(new WorkerFailure('pdf worker message failed')));
    });
    failure.catch(() => undefined);
  } else {
    await loadMainThreadWorker();
  }
  const worker = dedicated !== null ? new lib.PDFWorker({ port: dedicated as never }) : new lib.PDFWorker();
  try {
    // pdf.js takes ownership of the buffer it is given: hand it a copy.
    return await readPages(lib, bytes.slice(), worker, failure, deadline);
  } finally {
    try {
      worker.destroy();
    } catch {
      // already gone
    }
    dedicated?.terminate();
  }
}

export async function extractPdfText(bytes: Uint8Array, options: PdfReadOptions = {}): Promise<string> {
  const deadline = options.deadline ?? Number.POSITIVE_INFINITY;
  let lib: PdfJs;
  try {
    lib = await loadPdfJs();
  } catch (error) {
    throw new KbExtractError('corrupt', error instanceof Error ? error.message : 'Failed to parse PDF document');
  }
  const dedicated = options.inThread ? null : startDedicatedWorker();
  try {
    try {
      return await parseWith(lib, bytes, dedicated, deadline);
    } catch (error) {
      if (!(error instanceof WorkerFailure)) throw error;
      return await parseWith(lib, bytes, null, deadline);
    }
  } catch (error) {
    if (error instanceof KbExtractError) throw error;
    throw new KbExtractError('corrupt', error instanceof Error && error.message !== '' ? error.message : 'Failed to parse PDF document');
  }
}
