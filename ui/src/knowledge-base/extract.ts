// One picked file to the text the backend receives: the size and the name
// checked, the text extracted by kind, trimmed and bounded. The extraction
// runs in a worker of its own, ended after each file and when it runs past
// the time limit; only where no worker can start does it run on the page.
import {
  EXTRACTION_TIME_LIMIT_MS,
  KB_EXTRACT_CODES,
  KbExtractError,
  MAX_KB_FILE_BYTES,
  MAX_KB_TEXT_UNITS,
  type KbExtractCode,
} from './extract-errors';
import { extractText } from './extract-text';

export interface KbExtraction {
  docName: string;
  text: string;
  originalBytes: number;
  textBytes: number;
  charCount: number;
}

export const KB_ACCEPT = '.txt,.md,.docx,.pdf';

export function fileEnding(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot).toLowerCase();
}

// The messages between the page and the extraction worker.
export interface ExtractionRequest {
  file: Blob;
  ending: string;
  timeLimitMs: number;
}
export type ExtractionReply =
  | { kind: 'started' }
  | { kind: 'done'; text: string }
  | { kind: 'failed'; code: KbExtractCode; message: string };

// What the page needs of a worker.
export interface ExtractionWorker {
  postMessage(message: ExtractionRequest): void;
  terminate(): void;
  addEventListener(type: 'message' | 'error' | 'messageerror', listener: (event: Event) => void): void;
}

export interface ExtractionDeps {
  // A new worker, or null where none can start.
  startWorker: () => ExtractionWorker | null;
  timeLimitMs: number;
  setTimer: (callback: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

function startExtractionWorker(): ExtractionWorker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./extract-worker.ts', import.meta.url), { type: 'module', name: 'kb-extract' }) as unknown as ExtractionWorker;
  } catch {
    return null;
  }
}

export const defaultExtractionDeps: ExtractionDeps = {
  startWorker: startExtractionWorker,
  timeLimitMs: EXTRACTION_TIME_LIMIT_MS,
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

class NotStarted extends Error {}

function inWorker(worker: ExtractionWorker, file: Blob, ending: string, deps: ExtractionDeps): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    let started = false;
    let settled = false;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      deps.clearTimer(timer);
      worker.terminate();
      outcome();
    };
    const timer = deps.setTimer(() => finish(() => reject(new KbExtractError('timed_out'))), deps.timeLimitMs);
    worker.addEventListener('message', (event) => {
      // pdf.js, loaded into the worker, announces itself to the page too:
      // only the worker's own replies count.
      const reply = (event as MessageEvent<ExtractionReply | null>).data;
      if (reply?.kind === 'started') started = true;
      else if (reply?.kind === 'done') finish(() => resolve(reply.text));
      else if (reply?.kind === 'failed') {
        finish(() => reject(new KbExtractError(KB_EXTRACT_CODES.includes(reply.code) ? reply.code : 'corrupt', reply.message)));
      }
    });
    // A worker whose script never ran could not start: the page does the
    // work. One that failed while reading (its memory, say) failed the file.
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      finish(() => reject(started ? new KbExtractError('corrupt', 'The extraction worker failed') : new NotStarted()));
    });
    worker.addEventListener('messageerror', () => finish(() => reject(new KbExtractError('corrupt', 'The extraction worker failed'))));
    worker.postMessage({ file, ending, timeLimitMs: deps.timeLimitMs });
  });
}

async function onPage(file: Blob, ending: string, deps: ExtractionDeps): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return extractText(ending, bytes, { deadline: Date.now() + deps.timeLimitMs });
}

async function rawText(file: Blob, ending: string, deps: ExtractionDeps): Promise<string> {
  const worker = deps.startWorker();
  if (worker === null) return onPage(file, ending, deps);
  try {
    return await inWorker(worker, file, ending, deps);
  } catch (error) {
    if (error instanceof NotStarted) return onPage(file, ending, deps);
    throw error;
  }
}

export async function extractKbFile(file: File, deps: ExtractionDeps = defaultExtractionDeps): Promise<KbExtraction> {
  if (file.size > MAX_KB_FILE_BYTES) throw new KbExtractError('file_too_large');
  const ending = fileEnding(file.name);
  if (!['.txt', '.md', '.docx', '.pdf'].includes(ending)) throw new KbExtractError('unsupported_type');
  let raw: string;
  try {
    raw = await rawText(file, ending, deps);
  } catch (error) {
    if (error instanceof KbExtractError) throw error;
    throw new KbExtractError('corrupt', error instanceof Error && error.message !== '' ? error.message : 'Failed to read the file');
  }
  const text = raw.trim();
  if (text === '') throw new KbExtractError('scan_pdf_empty');
  if (text.length > MAX_KB_TEXT_UNITS) throw new KbExtractError('text_too_long');
  return { docName: file.name, text, originalBytes: file.size, textBytes: new TextEncoder().encode(text).length, charCount: text.length };
}
