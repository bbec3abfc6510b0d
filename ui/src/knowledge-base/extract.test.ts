// Text extraction in Node, which has the page's "deflate-raw" stream and
// the Windows-1251 decoder: text encodings, DOCX archives built here
// (including hostile ones) and the files' limits.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { decodeTextFile } from './decode-text';
import { DocumentText, documentXmlText, extractDocxText } from './docx-text';
import { extractKbFile } from './extract';
import { KbExtractError, MAX_KB_TEXT_UNITS } from './extract-errors';

const RUSSIAN = 'Привет, мир! Ёлка\nвторая строка';

afterEach(() => {
  vi.restoreAllMocks();
});

function utf16(text: string, bigEndian: boolean): Uint8Array {
  const out = new Uint8Array(2 + text.length * 2);
  out.set(bigEndian ? [0xfe, 0xff] : [0xff, 0xfe]);
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    out[2 + i * 2] = bigEndian ? code >> 8 : code & 0xff;
    out[3 + i * 2] = bigEndian ? code & 0xff : code >> 8;
  }
  return out;
}

function cp1251(text: string): Uint8Array {
  return Uint8Array.from(text, (char) => {
    const code = char.charCodeAt(0);
    if (code < 0x80) return code;
    if (char === 'Ё') return 0xa8;
    if (char === 'ё') return 0xb8;
    return code - 0x410 + 0xc0;
  });
}

describe('decodeTextFile', () => {
  it('gives one text for every encoding a text file comes in', () => {
    const utf8 = new TextEncoder().encode(RUSSIAN);
    const cases: Array<[string, Uint8Array]> = [
      ['UTF-16 LE with its mark', utf16(RUSSIAN, false)],
      ['UTF-16 BE with its mark', utf16(RUSSIAN, true)],
      ['UTF-8 with its mark', Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8])],
      ['UTF-8 without a mark', utf8],
      ['Windows-1251', cp1251(RUSSIAN)],
    ];
    for (const [what, bytes] of cases) expect(decodeTextFile(bytes), what).toBe(RUSSIAN);
  });
});

// ---- ZIP archives written byte by byte

interface ZipEntry {
  name: string;
  data: Uint8Array; // as stored
  method: number;
  declaredSize: number;
}

function zip(entries: ZipEntry[], { breakLocalHeaderOf }: { breakLocalHeaderOf?: string } = {}): Uint8Array {
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const entry of entries) {
    const name = new TextEncoder().encode(entry.name);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, entry.name === breakLocalHeaderOf ? 0x04034b51 : 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(8, entry.method, true);
    local.setUint32(18, entry.data.length, true);
    local.setUint32(22, entry.declaredSize, true);
    local.setUint16(26, name.length, true);
    parts.push(new Uint8Array(local.buffer), name, entry.data);
    const record = new DataView(new ArrayBuffer(46));
    record.setUint32(0, 0x02014b50, true);
    record.setUint16(4, 20, true);
    record.setUint16(6, 20, true);
    record.setUint16(10, entry.method, true);
    record.setUint32(20, entry.data.length, true);
    record.setUint32(24, entry.declaredSize, true);
    record.setUint16(28, name.length, true);
    record.setUint32(42, offset, true);
    central.push(new Uint8Array(record.buffer), name);
    offset += 30 + name.length + entry.data.length;
  }
  const centralSize = central.reduce((sum, part) => sum + part.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  const all = [...parts, ...central, new Uint8Array(end.buffer)];
  const out = new Uint8Array(all.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of all) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

const documentXml = (body: string) =>
  `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="x"><w:body>${body}</w:body></w:document>`;
const PARAGRAPHS = documentXml(
  '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>Цена</w:t></w:r><w:r><w:tab/><w:t xml:space="preserve">100 &amp;lt; 200</w:t></w:r></w:p>' +
    '<w:p></w:p><w:p><w:r><w:t>A &quot;B&quot; &amp; C</w:t><w:br/><w:t>D</w:t></w:r></w:p>',
);
const EXPECTED = 'Цена\t100 &lt; 200\n\nA "B" & C\nD';

const stored = (name: string, text: string): ZipEntry => {
  const data = new TextEncoder().encode(text);
  return { name, data, method: 0, declaredSize: data.length };
};
// Raw deflate through the platform's own compression stream.
async function deflateRaw(chunks: Iterable<Uint8Array> | AsyncIterable<Uint8Array>): Promise<Uint8Array> {
  const stream = new CompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const writing = (async () => {
    for await (const chunk of chunks) await writer.write(chunk as Uint8Array<ArrayBuffer>);
    await writer.close();
  })();
  const out = new Uint8Array(await new Response(stream.readable).arrayBuffer());
  await writing;
  return out;
}

const deflated = async (name: string, text: string): Promise<ZipEntry> => {
  const raw = new TextEncoder().encode(text);
  return { name, data: await deflateRaw([raw]), method: 8, declaredSize: raw.length };
};

async function corruptMessage(bytes: Uint8Array): Promise<string> {
  try {
    await extractDocxText(bytes);
  } catch (error) {
    expect(error).toBeInstanceOf(KbExtractError);
    expect((error as KbExtractError).code).toBe('corrupt');
    return (error as KbExtractError).message;
  }
  throw new Error('the archive was read');
}

// 1 GiB of zeros as raw deflate, streamed so the test never holds it whole.
function deflatedGibibyte(): Promise<Uint8Array> {
  const zeros = new Uint8Array(1 << 20);
  return deflateRaw(
    (function* () {
      for (let i = 0; i < 1024; i += 1) yield zeros;
    })(),
  );
}

describe('DOCX text', () => {
  it('reads stored and deflated documents, tabs, breaks and entities once each', async () => {
    expect(documentXmlText(PARAGRAPHS)).toBe(EXPECTED);
    expect(await extractDocxText(zip([stored('[Content_Types].xml', '<x/>'), stored('word/document.xml', PARAGRAPHS)]))).toBe(EXPECTED);
    expect(await extractDocxText(zip([await deflated('word/document.xml', PARAGRAPHS), await deflated('word/styles.xml', '<s/>')]))).toBe(EXPECTED);
  });

  it('takes the later of two entries named word/document.xml', async () => {
    const bytes = zip([stored('word/document.xml', documentXml('<w:p><w:r><w:t>old</w:t></w:r></w:p>')), await deflated('word/document.xml', PARAGRAPHS)]);
    expect(await extractDocxText(bytes)).toBe(EXPECTED);
  });

  it('calls every broken archive corrupt', async () => {
    const bzip2 = { ...stored('word/document.xml', PARAGRAPHS), method: 12 };
    expect(await corruptMessage(zip([bzip2]))).toBe('Unsupported DOCX compression method');
    expect(await corruptMessage(zip([stored('word/other.xml', PARAGRAPHS)]))).toBe('word/document.xml missing from DOCX');
    expect(await corruptMessage(zip([stored('word/document.xml', PARAGRAPHS)], { breakLocalHeaderOf: 'word/document.xml' }))).toBe(
      'Invalid DOCX local header',
    );
    expect(await corruptMessage(new TextEncoder().encode('not a zip at all'))).toBe('Invalid DOCX archive');
    // The data would run past the end of the file.
    const good = zip([stored('word/document.xml', PARAGRAPHS)]);
    const overlong = { ...stored('word/document.xml', PARAGRAPHS), data: new TextEncoder().encode(PARAGRAPHS + 'x'.repeat(4000)) };
    const cut = zip([overlong]);
    const view = new DataView(cut.buffer);
    const centralAt = view.getUint32(cut.length - 6, true);
    view.setUint32(centralAt + 20, good.length * 10, true);
    expect(await corruptMessage(cut)).toBe('Invalid DOCX local header');
  });

  it('refuses archives that declare more than 200 MiB before inflating anything', async () => {
    // The data is no deflate stream: inflating it would fail differently.
    const bogus: ZipEntry = { name: 'word/document.xml', data: Uint8Array.from([0xff, 0xff, 0xff]), method: 8, declaredSize: 1024 };
    const media: ZipEntry = { name: 'word/media/big.bin', data: new Uint8Array(0), method: 0, declaredSize: 200 * 1024 * 1024 };
    expect(await corruptMessage(zip([bogus, media]))).toBe('DOCX archive expands beyond safe limit');
  });

  it('stops reading a document that declares 199 MiB of text once its text passes the limit', async () => {
    const paragraph = new TextEncoder().encode('<w:p><w:r><w:t>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</w:t></w:r></w:p>');
    const block = new Uint8Array(Math.floor((1 << 20) / paragraph.length) * paragraph.length);
    for (let at = 0; at < block.length; at += paragraph.length) block.set(paragraph, at);
    const blocks = Math.floor((199 * (1 << 20)) / block.length);
    const data = await deflateRaw(
      (function* () {
        for (let i = 0; i < blocks; i += 1) yield block;
      })(),
    );
    const bomb: ZipEntry = { name: 'word/document.xml', data, method: 8, declaredSize: blocks * block.length };
    const bytes = zip([bomb]);
    expect(bytes.length).toBeLessThan(1 << 20);
    expect(bomb.declaredSize).toBeGreaterThan(198 * (1 << 20));
    const push = vi.spyOn(DocumentText.prototype, 'push');
    const code = await extractKbFile(new File([bytes as BlobPart], 'bomb.docx')).catch((error: unknown) => (error as KbExtractError).code);
    expect(code).toBe('text_too_long');
    const read = push.mock.calls.reduce((sum, [xml]) => sum + xml.length, 0);
    expect(read).toBeGreaterThan(MAX_KB_TEXT_UNITS);
    expect(read).toBeLessThan(8 * MAX_KB_TEXT_UNITS);
  }, 60_000);

  it('stops inflating once a document passes the size it declared', async () => {
    const bomb: ZipEntry = { name: 'word/document.xml', data: await deflatedGibibyte(), method: 8, declaredSize: 1024 };
    expect(await corruptMessage(zip([bomb]))).toBe('DOCX archive expands beyond safe limit');
  }, 60_000);
});

describe('DocumentText', () => {
  it('reads a document given in any pieces as it reads it whole', () => {
    const xml = PARAGRAPHS.repeat(3);
    for (const size of [1, 7, 64]) {
      const text = new DocumentText();
      for (let at = 0; at < xml.length; at += size) text.push(xml.slice(at, at + size));
      expect(text.finish(), `pieces of ${size}`).toBe(documentXmlText(xml));
    }
  });

  it('counts the text as it will be joined, trimmed paragraphs and blank lines between', () => {
    const para = (text: string) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
    // "  ab  " and "cd": 2 + 2 + 2 characters once joined.
    expect(() => {
      const text = new DocumentText(6);
      text.push(para('  ab  ') + para('cd'));
      return text.finish();
    }).not.toThrow();
    expect(() => new DocumentText(5).push(para('  ab  ') + para('cd'))).toThrow(KbExtractError);
    // A paragraph whose end never comes is read run by run, and counted.
    const open = new DocumentText(100_000);
    const run = '<w:r><w:t>abcd</w:t></w:r>';
    expect(() => open.push(`<w:p>${run.repeat(1_000)}`)).not.toThrow();
    expect(() => open.push(run.repeat(50_000))).toThrow(KbExtractError);
  });
});

describe('extractKbFile', () => {
  const file = (name: string, content: string | Uint8Array) => new File([content as BlobPart], name);

  it('accepts the four endings in any case and trims the text', async () => {
    const extracted = await extractKbFile(file('Notes.TXT', '  текст \n'));
    expect(extracted).toEqual({ docName: 'Notes.TXT', text: 'текст', originalBytes: 14, textBytes: 10, charCount: 5 });
    expect((await extractKbFile(file('a.Md', '# a'))).text).toBe('# a');
    expect((await extractKbFile(file('d.docx', zip([await deflated('word/document.xml', PARAGRAPHS)])))).text).toBe(EXPECTED);
  });

  it('names the reason a file gives no text', async () => {
    const code = async (f: File) => {
      try {
        await extractKbFile(f);
        return 'read';
      } catch (error) {
        return (error as KbExtractError).code;
      }
    };
    expect(await code(file('notes', 'x'))).toBe('unsupported_type');
    expect(await code(file('old.doc', 'x'))).toBe('unsupported_type');
    expect(await code(file('blank.txt', ' \n\t '))).toBe('scan_pdf_empty');
    expect(await code(file('long.txt', 'я'.repeat(2_000_001)))).toBe('text_too_long');
    expect(await code(file('exact.txt', 'я'.repeat(2_000_000)))).toBe('read');
    const huge = { name: 'big.txt', size: 209_715_201 } as File;
    expect(await code(huge)).toBe('file_too_large');
  });

  it('reads a file of exactly 200 MiB', async () => {
    const largest = { name: 'largest.txt', size: 209_715_200, arrayBuffer: async () => new TextEncoder().encode('весь текст').buffer } as File;
    expect((await extractKbFile(largest)).text).toBe('весь текст');
  });
});
