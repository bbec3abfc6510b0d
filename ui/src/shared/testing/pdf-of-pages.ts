// A PDF written byte by byte: `pages` pages, each showing `text` when it is
// given, else nothing. For the extractor's tests and the hostile-file bench.
export function pdfOfPages(pages: number, text?: string): Uint8Array {
  const objects: string[] = [];
  const first = 5;
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  const kids = Array.from({ length: pages }, (_, index) => `${first + index} 0 R`).join(' ');
  objects[2] = `<< /Type /Pages /Count ${pages} /Kids [${kids}] >>`;
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';
  const content = text === undefined ? '' : `BT /F1 12 Tf 20 50 Td (${text}) Tj ET`;
  objects[4] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
  for (let index = 0; index < pages; index += 1) {
    objects[first + index] = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>';
  }
  const parts: string[] = ['%PDF-1.4\n'];
  const offsets: number[] = [];
  let length = parts[0]!.length;
  for (let number = 1; number < objects.length; number += 1) {
    offsets[number] = length;
    const object = `${number} 0 obj\n${objects[number]}\nendobj\n`;
    parts.push(object);
    length += object.length;
  }
  const xref = [`xref\n0 ${objects.length}\n`, '0000000000 65535 f \n'];
  for (let number = 1; number < objects.length; number += 1) xref.push(`${String(offsets[number]).padStart(10, '0')} 00000 n \n`);
  parts.push(...xref, `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`);
  return new TextEncoder().encode(parts.join(''));
}
