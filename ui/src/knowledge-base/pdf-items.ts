// The text items of one PDF page joined into lines and paragraphs by their
// positions: items on one baseline form a line, a gap wider than the font
// allows gets a space, and a line far below the previous one starts a
// paragraph.
export interface PdfTextItem {
  str?: string;
  transform?: number[];
  width?: number;
  height?: number;
  hasEOL?: boolean;
}

interface OpenLine {
  y: number;
  startX: number;
  endX: number;
  size: number;
  zeroWidth: boolean;
  text: string;
}

interface ClosedLine {
  y: number;
  size: number;
  text: string;
}

export function pdfItemsToText(items: readonly PdfTextItem[]): string {
  const lines: ClosedLine[] = [];
  let line: OpenLine | null = null;
  const close = () => {
    if (line === null) return;
    const text = line.text.replace(/[ \t]+/g, ' ').trim();
    if (text !== '') lines.push({ y: line.y, size: line.size, text });
    line = null;
  };

  for (const item of items) {
    const text = (item.str ?? '').replace(/\0/g, '');
    const transform = item.transform ?? [];
    const usable = transform.length >= 6;
    const x = usable ? (transform[4] ?? 0) : 0;
    const y = usable ? (transform[5] ?? 0) : 0;
    const scale = Math.hypot(transform[0] ?? 0, transform[1] ?? 0);
    const size = Math.max(Math.abs(item.height ?? 0), scale, 8);
    const width = Math.max(item.width ?? 0, 0);

    if (text === '') {
      if (item.hasEOL === true && line !== null && !usable) close();
      continue;
    }
    if (line !== null) {
      const open: OpenLine = line;
      const smaller = Math.min(open.size, size);
      const sameBaseline = Math.abs(y - open.y) <= Math.max(0.45 * smaller, 2.5);
      const goesBack = open.startX - x > size / 2 && width > 0;
      if (!sameBaseline || goesBack) close();
    }
    if (line === null) {
      line = { y, startX: x, endX: x + width, size, zeroWidth: width === 0, text };
      continue;
    }
    const open: OpenLine = line;
    const smaller = Math.min(open.size, size);
    const gap = x - open.endX;
    const threshold = open.zeroWidth ? Math.max(0.85 * smaller, 6) : Math.max(0.22 * smaller, 1.4);
    if (gap > threshold && !open.text.endsWith(' ') && !text.startsWith(' ')) open.text += ' ';
    open.text += text;
    open.endX = Math.max(open.endX, x + width);
    open.size = Math.max(open.size, size);
    open.zeroWidth = width === 0;
  }
  close();

  let out = '';
  lines.forEach((current, index) => {
    if (index === 0) {
      out = current.text;
      return;
    }
    const previous = lines[index - 1]!;
    const paragraph = previous.y - current.y > 1.65 * Math.max(previous.size, current.size);
    out += (paragraph ? '\n\n' : '\n') + current.text;
  });
  return out.trim();
}
