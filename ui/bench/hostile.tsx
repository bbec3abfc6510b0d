// Times what the pages do with hostile inputs: answers rendered by the
// answer renderer, and files read by the knowledge base's extraction. While
// a file is read the page's own thread is sampled every 10 ms; the longest
// gap between samples says whether the work stayed off the page.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { AnswerMarkdown } from '../src/shared/answer/AnswerMarkdown';
import { extractKbFile } from '../src/knowledge-base/extract';
import { pdfOfPages } from '../src/shared/testing/pdf-of-pages';

const nestedList = (depth: number) => Array.from({ length: depth }, (_, level) => `${'  '.repeat(level)}- level ${level}`).join('\n');
const paragraph = 'Paragraph with **bold**, *italic* and `code` words, repeated.\n\n';

export const ANSWERS: Record<string, () => string> = {
  'dash x 2,000 + word': () => `${'- '.repeat(2_000)}x`,
  'gt x 5,000 + word': () => `${'>'.repeat(5_000)} x`,
  'list nested 500': () => nestedList(500),
  'list nested 1,000': () => nestedList(1_000),
  '2 MB answer': () => paragraph.repeat(Math.ceil(2_000_000 / paragraph.length)),
  '3,000 inline formulas': () => Array.from({ length: 3_000 }, (_, index) => `$x_{${index}}^2$`).join(' '),
};

function renderAnswer(name: string): { ms: number; chars: number } {
  const text = ANSWERS[name]!();
  const host = document.getElementById('answer')!;
  host.replaceChildren();
  const container = document.createElement('div');
  host.append(container);
  const root = createRoot(container);
  const started = performance.now();
  flushSync(() => root.render(<AnswerMarkdown text={text} />));
  void container.offsetHeight;
  const ms = performance.now() - started;
  const chars = container.textContent?.length ?? 0;
  root.unmount();
  return { ms, chars };
}

async function deflateRaw(blocks: number, block: Uint8Array): Promise<Uint8Array> {
  const stream = new CompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const writing = (async () => {
    for (let i = 0; i < blocks; i += 1) await writer.write(block as Uint8Array<ArrayBuffer>);
    await writer.close();
  })();
  const out = new Uint8Array(await new Response(stream.readable).arrayBuffer());
  await writing;
  return out;
}

// A DOCX whose only part is a document.xml of 199 MiB of paragraphs.
async function docxBomb(): Promise<File> {
  const paragraph = new TextEncoder().encode('<w:p><w:r><w:t>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</w:t></w:r></w:p>');
  const block = new Uint8Array(Math.floor((1 << 20) / paragraph.length) * paragraph.length);
  for (let at = 0; at < block.length; at += paragraph.length) block.set(paragraph, at);
  const blocks = Math.floor((199 * (1 << 20)) / block.length);
  const data = await deflateRaw(blocks, block);
  const name = new TextEncoder().encode('word/document.xml');
  const local = new DataView(new ArrayBuffer(30));
  local.setUint32(0, 0x04034b50, true);
  local.setUint16(4, 20, true);
  local.setUint16(8, 8, true);
  local.setUint32(18, data.length, true);
  local.setUint32(22, blocks * block.length, true);
  local.setUint16(26, name.length, true);
  const central = new DataView(new ArrayBuffer(46));
  central.setUint32(0, 0x02014b50, true);
  central.setUint16(4, 20, true);
  central.setUint16(6, 20, true);
  central.setUint16(10, 8, true);
  central.setUint32(20, data.length, true);
  central.setUint32(24, blocks * block.length, true);
  central.setUint16(28, name.length, true);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, 1, true);
  end.setUint16(10, 1, true);
  end.setUint32(12, 46 + name.length, true);
  end.setUint32(16, 30 + name.length + data.length, true);
  return new File([local.buffer, name, data as BlobPart, central.buffer, name, end.buffer], 'bomb.docx');
}

async function extractFile(kind: 'docx' | 'pdf'): Promise<{ ms: number; bytes: number; outcome: string; longestPageGapMs: number }> {
  const file = kind === 'docx' ? await docxBomb() : new File([pdfOfPages(100_000) as BlobPart], 'empty-pages.pdf');
  let last = performance.now();
  let longest = 0;
  const sampler = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 10);
  const started = performance.now();
  let outcome: string;
  try {
    const extracted = await extractKbFile(file);
    outcome = `read ${extracted.charCount} characters`;
  } catch (error) {
    outcome = (error as { code?: string }).code ?? String(error);
  }
  const ms = performance.now() - started;
  clearInterval(sampler);
  return { ms, bytes: file.size, outcome, longestPageGapMs: longest };
}

Object.assign(window, { bench: { answers: Object.keys(ANSWERS), renderAnswer, extractFile } });

