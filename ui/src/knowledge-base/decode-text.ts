// Bytes of a TXT or MD file as text: a byte-order mark decides, else valid
// UTF-8, else Windows-1251 (the usual encoding of older Russian files).
function decoderFor(label: string, fatal = false): TextDecoder | null {
  try {
    return new TextDecoder(label, { fatal, ignoreBOM: true });
  } catch {
    return null;
  }
}

export function decodeTextFile(bytes: Uint8Array): string {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return decoderFor('utf-16le')!.decode(bytes.subarray(2));
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return decoderFor('utf-16be')!.decode(bytes.subarray(2));
  if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return decoderFor('utf-8')!.decode(bytes.subarray(3));
  try {
    return decoderFor('utf-8', true)!.decode(bytes);
  } catch {
    const cyrillic = decoderFor('windows-1251');
    return (cyrillic ?? decoderFor('utf-8')!).decode(bytes);
  }
}
