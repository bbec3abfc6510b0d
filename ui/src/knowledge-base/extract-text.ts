// The raw text of a file's bytes by its kind; the same steps run in the
// extraction worker and, where no worker can start, on the page.
import { decodeTextFile } from './decode-text';
import { extractDocxText } from './docx-text';
import { KbExtractError, MAX_KB_TEXT_UNITS } from './extract-errors';
import type { ExtractionReply, ExtractionRequest } from './extract';
import { extractPdfText } from './pdf-text';

export interface ExtractTextOptions {
  // Date.now() past which a reading that can stop stops with "timed_out".
  deadline?: number;
  // pdf.js in the calling thread, which is already off the page.
  offPage?: boolean;
}

export async function extractText(ending: string, bytes: Uint8Array, options: ExtractTextOptions = {}): Promise<string> {
  if (ending === '.docx') return extractDocxText(bytes, MAX_KB_TEXT_UNITS);
  if (ending === '.pdf') return extractPdfText(bytes, { inThread: options.offPage === true, deadline: options.deadline });
  if (ending === '.txt' || ending === '.md') return decodeTextFile(bytes);
  throw new KbExtractError('unsupported_type');
}

// The worker's side of one file: "started" at once, then the text or the
// failure.
export async function handleExtraction(request: ExtractionRequest, post: (reply: ExtractionReply) => void): Promise<void> {
  post({ kind: 'started' });
  try {
    const bytes = new Uint8Array(await request.file.arrayBuffer());
    const text = await extractText(request.ending, bytes, { deadline: Date.now() + request.timeLimitMs, offPage: true });
    post({ kind: 'done', text });
  } catch (error) {
    post(
      error instanceof KbExtractError
        ? { kind: 'failed', code: error.code, message: error.message }
        : { kind: 'failed', code: 'corrupt', message: error instanceof Error && error.message !== '' ? error.message : 'Failed to read the file' },
    );
  }
}
