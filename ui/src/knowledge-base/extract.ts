// One picked file to the text the backend receives: the size and the name
// checked, the text extracted by kind, trimmed and bounded.
import { decodeTextFile } from './decode-text';
import { extractDocxText } from './docx-text';
import { KbExtractError, MAX_KB_FILE_BYTES, MAX_KB_TEXT_UNITS } from './extract-errors';
import { extractPdfText } from './pdf-text';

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

export async function extractKbFile(file: File): Promise<KbExtraction> {
  if (file.size > MAX_KB_FILE_BYTES) throw new KbExtractError('file_too_large');
  const ending = fileEnding(file.name);
  if (!['.txt', '.md', '.docx', '.pdf'].includes(ending)) throw new KbExtractError('unsupported_type');
  const bytes = new Uint8Array(await file.arrayBuffer());
  let raw: string;
  if (ending === '.docx') raw = await extractDocxText(bytes);
  else if (ending === '.pdf') raw = await extractPdfText(bytes);
  else raw = decodeTextFile(bytes);
  const text = raw.trim();
  if (text === '') throw new KbExtractError('scan_pdf_empty');
  if (text.length > MAX_KB_TEXT_UNITS) throw new KbExtractError('text_too_long');
  return { docName: file.name, text, originalBytes: file.size, textBytes: new TextEncoder().encode(text).length, charCount: text.length };
}
