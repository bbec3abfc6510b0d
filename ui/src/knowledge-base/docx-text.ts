// The text of a DOCX file. The ZIP library lists the central directory
// without inflating anything; only "word/document.xml" is inflated, through
// the page's "deflate-raw" stream, and never past the size it declares.
// The library's build without workers and without its own inflater: only
// the page's decompression stream inflates.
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

// Paragraphs at every "</w:p>"; in each the runs' texts, tabs and breaks in
// document order. Tab stops of the paragraph properties are not tabs.
export function documentXmlText(xml: string): string {
  const paragraphs: string[] = [];
  for (const piece of xml.split('</w:p>')) {
    const body = piece.replace(/<w:tabs>[\s\S]*?<\/w:tabs>/g, '');
    let text = '';
    for (const match of body.matchAll(/<w:t(?:\s[^>]*)?>([^<]*)<\/w:t>|<w:tab(?:\s[^>]*)?\/>|<w:br(?:\s[^>]*)?\/>/g)) {
      if (match[1] !== undefined) text += decodeEntities(match[1]);
      else text += match[0].startsWith('<w:tab') ? '\t' : '\n';
    }
    text = text.trim();
    if (text !== '') paragraphs.push(text);
  }
  return paragraphs.join('\n\n');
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

async function inflateBounded(entry: FileEntry): Promise<Uint8Array> {
  const limit = Math.min(entry.uncompressedSize, MAX_DOCX_EXPANSION_BYTES);
  const chunks: Uint8Array[] = [];
  let received = 0;
  let expanded = false;
  const sink = new WritableStream<Uint8Array>({
    write(chunk) {
      received += chunk.length;
      if (received > limit) {
        expanded = true;
        throw corrupt(EXPANSION_MESSAGE);
      }
      chunks.push(chunk);
    },
  });
  try {
    await entry.getData(sink, { checkSignature: false });
  } catch (error) {
    // The library stops on its own once the output passes the declared size.
    if (expanded || (error instanceof Error && error.message === 'Invalid uncompressed size')) throw corrupt(EXPANSION_MESSAGE);
    throw corrupt(error instanceof Error && error.message !== '' ? error.message : 'Invalid DOCX archive');
  }
  const out = new Uint8Array(received);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

export async function extractDocxText(bytes: Uint8Array): Promise<string> {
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
    let xml: Uint8Array;
    if (document.compressionMethod === 0) {
      xml = await inflateBounded(document);
    } else if (document.compressionMethod === 8) {
      if (typeof DecompressionStream === 'undefined') throw corrupt('DOCX decompression is unavailable in this environment');
      xml = await inflateBounded(document);
    } else {
      throw corrupt('Unsupported DOCX compression method');
    }
    return documentXmlText(new TextDecoder('utf-8').decode(xml));
  } finally {
    await reader.close().catch(() => undefined);
  }
}
