// The one failure of text extraction: a code the card words, and a message
// for the logs only.
export type KbExtractCode = 'file_too_large' | 'unsupported_type' | 'scan_pdf_empty' | 'text_too_long' | 'too_many_pages' | 'timed_out' | 'corrupt';
export const KB_EXTRACT_CODES: readonly KbExtractCode[] = [
  'file_too_large',
  'unsupported_type',
  'scan_pdf_empty',
  'text_too_long',
  'too_many_pages',
  'timed_out',
  'corrupt',
];

export class KbExtractError extends Error {
  readonly code: KbExtractCode;
  constructor(code: KbExtractCode, message: string = code) {
    super(message);
    this.name = 'KbExtractError';
    this.code = code;
  }
}

export const MAX_KB_FILE_BYTES = 209_715_200;
export const MAX_KB_TEXT_UNITS = 2_000_000;
// Bounds of reading one file, whatever it declares.
export const MAX_PDF_PAGES = 10_000;
export const EXTRACTION_TIME_LIMIT_MS = 60_000;
