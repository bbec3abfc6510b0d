// The one failure of text extraction: a code the card words, and a message
// for the logs only.
export type KbExtractCode = 'file_too_large' | 'unsupported_type' | 'scan_pdf_empty' | 'text_too_long' | 'corrupt';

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
