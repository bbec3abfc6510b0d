// The text of a DOCX file. The ZIP library lists the central directory
// without inflating anything; only "word/document.xml" is inflated, through
// the platform's "deflate-raw" stream, never past the size it declares, and
// read as it inflates, so a document is read only as far as the text limit.
// The library's build without workers and without its own inflater: only
// the platform's decompression stream inflates.
import { configure, Uint8ArrayReader, ZipReader, type Entry, type FileEntry } from '@zip.js/zip.js/lib/zip-core-custom.js';
import { KbExtractError } from './extract-errors';

export const MAX_DOCX_EXPANSION_BYTES = 200 * 1024 * 1024;
const DOCUMENT_XML = 'word/document.xml';
const LOCAL_HEADER_BYTES = 30;
const LOCAL_SIGNATURE = 0x04034b50;
const EXPANSION_MESSAGE = 'DOCX archive expands beyond safe limit';

configure({ useWebWorkers: false, useCompressionStream: true });

const corrupt = (message: string) => new KbExtractError('corrupt', message);

function decodeEntities(text: string): string {
  // "&amp;" last, so "&amp;lt;" stays the text "&lt;".
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
}

const PARAGRAPH_END = '</w:p>';
const RUN_END = '</w:r>';
// A paragraph whose end has not come yet is read run by run past this much.
const OPEN_PARAGRAPH_XML = 1 << 20;
const SPACE = /\s/;

// The document's text as its XML arrives: paragraphs at every "</w:p>", in
// each the runs' texts, tabs and breaks in document order (tab stops of the
// paragraph properties are not tabs), paragraphs trimmed, empty ones dropped,
// the rest joined by a blank line. Past `limit` characters of that text it
// stops with "text_too_long" at once.
export class DocumentText {
  readonly #limit: number;
  #paragraphs: string[] = [];
  #length = 0;
  #pending = '';
  #paragraph = '';
  // First and last non-space of the open paragraph, -1 before any.
  #first = -1;
  #last = -1;

  constructor(limit = Number.POSITIVE_INFINITY) {
    this.#limit = limit;
  }

  push(xml: string): void {
    // What was pending holds no paragraph end, except across its join.
    const seen = Math.max(0, this.#pending.length - PARAGRAPH_END.length + 1);
    let text = this.#pending + xml;
    if (text.length <= OPEN_PARAGRAPH_XML && !this.#pending.slice(seen).concat(xml).includes(PARAGRAPH_END)) {
      this.#pending = text;
      return;
    }
    let from = 0;
    for (let end = text.indexOf(PARAGRAPH_END, seen); end >= 0; end = text.indexOf(PARAGRAPH_END, from)) {
      this.#read(text.slice(from, end));
      this.#closeParagraph();
      from = end + PARAGRAPH_END.length;
    }
    text = text.slice(from);
    if (text.length > OPEN_PARAGRAPH_XML) {
      const run = text.lastIndexOf(RUN_END);
      if (run >= 0) {
        this.#read(text.slice(0, run + RUN_END.length));
        text = text.slice(run + RUN_END.length);
      }
    }
    this.#pending = text;
  }

  finish(): string {
    this.#read(this.#pending);
    this.#pending = '';
    this.#closeParagraph();
    return this.#paragraphs.join('\n\n');
  }

  #read(xml: string): void {
    const body = xml.replace(/<w:tabs>[\s\S]*?<\/w:tabs>/g, '');
    let text = '';
    for (const match of body.matchAll(/<w:t(?:\s[^>]*)?>([^<]*)<\/w:t>|<w:tab(?:\s[^>]*)?\/>|<w:br(?:\s[^>]*)?\/>/g)) {
      if (match[1] !== undefined) text += decodeEntities(match[1]);
      else text += match[0].startsWith('<w:tab') ? '\t' : '\n';
    }
    if (text === '') return;
    const offset = this.#paragraph.length;
    this.#paragraph += text;
    if (this.#first < 0) {
      const first = text.search(/\S/);
      if (first >= 0) this.#first = offset + first;
    }
    for (let at = text.length - 1; at >= 0; at -= 1) {
      if (!SPACE.test(text[at]!)) {
        this.#last = offset + at;
        break;
      }
    }
    // The paragraph only grows from here, and so does its trimmed text.
    if (this.#first >= 0) this.#check(this.#last - this.#first + 1);
  }

  #closeParagraph(): void {
    const text = this.#paragraph.trim();
    this.#paragraph = '';
    this.#first = -1;
    this.#last = -1;
    if (text === '') return;
    this.#check(text.length);
    this.#length += (this.#paragraphs.length > 0 ? 2 : 0) + text.length;
    this.#paragraphs.push(text);
  }

  #check(paragraph: number): void {
    if (this.#length + (this.#paragraphs.length > 0 ? 2 : 0) + paragraph > this.#limit) throw new KbExtractError('text_too_long');
  }
}

export function documentXmlText(xml: string): string {
  const text = new DocumentText();
  text.push(xml);
  return text.finish();
}

// Where the entry's data starts, from its local header; the compressed
// range must lie inside the file.
function checkedDataRange(bytes: Uint8Array, entry: Entry): void {
  const at = entry.offset;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (at + LOCAL_HEADER_BYTES > bytes.length || view.getUint32(at, true) !== LOCAL_SIGNATURE) throw corrupt('Invalid DOCX local header');
  const start = at + LOCAL_HEADER_BYTES + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  if (start + entry.compressedSize > bytes.length) throw corrupt('Invalid DOCX local header');
}

// The entry's data into `take`, never past the size it declares.
async function inflateBounded(entry: FileEntry, take: (chunk: Uint8Array) => void): Promise<void> {
  const limit = Math.min(entry.uncompressedSize, MAX_DOCX_EXPANSION_BYTES);
  let received = 0;
  let stopped: unknown = null;
  const sink = new WritableStream<Uint8Array>({
    write(chunk) {
      received += chunk.length;
      try {
        if (received > limit) throw corrupt(EXPANSION_MESSAGE);
        take(chunk);
      } catch (error) {
        stopped = error;
        throw error;
      }
    },
  });
  try {
    await entry.getData(sink, { checkSignature: false });
  } catch (error) {
    if (stopped !== null) throw stopped;
    // The library stops on its own once the output passes the declared size.
    if (error instanceof Error && error.message === 'Invalid uncompressed size') throw corrupt(EXPANSION_MESSAGE);
    throw corrupt(error instanceof Error && error.message !== '' ? error.message : 'Invalid DOCX archive');
  }
  if (stopped !== null) throw stopped;
}

// The text stops at `limit` characters ("text_too_long"): the document is
// read only as far as that.
export async function extractDocxText(bytes: Uint8Array, limit = Number.POSITIVE_INFINITY): Promise<string> {
  let entries: Entry[];
  const reader = new ZipReader(new Uint8ArrayReader(bytes));
  try {
    entries = await reader.getEntries();
  } catch {
    throw corrupt('Invalid DOCX archive');
  }
  try {
    let declared = 0;
    let document: FileEntry | undefined;
    for (const entry of entries) {
      declared += entry.uncompressedSize;
      if (declared > MAX_DOCX_EXPANSION_BYTES) throw corrupt(EXPANSION_MESSAGE);
      // A later entry of the same name replaces an earlier one.
      if (entry.filename === DOCUMENT_XML && !entry.directory) document = entry;
    }
    if (document === undefined) throw corrupt('word/document.xml missing from DOCX');
    checkedDataRange(bytes, document);
    if (document.compressionMethod === 8) {
      if (typeof DecompressionStream === 'undefined') throw corrupt('DOCX decompression is unavailable in this environment');
    } else if (document.compressionMethod !== 0) {
      throw corrupt('Unsupported DOCX compression method');
    }
    const decoder = new TextDecoder('utf-8');
    const text = new DocumentText(limit);
    await inflateBounded(document, (chunk) => text.push(decoder.decode(chunk, { stream: true })));
    text.push(decoder.decode());
    return text.finish();
  } finally {
    await reader.close().catch(() => undefined);
  }
}
