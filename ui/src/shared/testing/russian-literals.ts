// The Russian texts a source file holds in quotes: the catalogue keys its
// views look up.
export function russianLiterals(source: string): string[] {
  const found = new Set<string>();
  for (const match of source.matchAll(/(["'])((?:(?!\1).)*[А-Яа-яЁё](?:(?!\1).)*)\1/g)) found.add(match[2] ?? '');
  return [...found];
}
