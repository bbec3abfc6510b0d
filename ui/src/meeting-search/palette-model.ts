// What the search palette keeps and matches: recent searches in local
// storage, the application's sections with their keyword texts, the query.

export const RECENT_SEARCHES_KEY = 'brivaneth-recent-searches';
export const RECENT_SEARCHES_KEPT = 5;
export const RECENT_MEETINGS_SHOWN = 5;
export const MIN_QUERY_LENGTH = 2;
export const SEARCH_DELAY_MS = 350;

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function loadRecentSearches(storage: Store): string[] {
  try {
    const value: unknown = JSON.parse(storage.getItem(RECENT_SEARCHES_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string').slice(0, RECENT_SEARCHES_KEPT) : [];
  } catch {
    return [];
  }
}

// The list with the text first, once; short texts are not remembered.
export function rememberSearch(storage: Store, text: string): string[] {
  const query = text.trim();
  const current = loadRecentSearches(storage);
  if (query.length < MIN_QUERY_LENGTH) return current;
  const next = [query, ...current.filter((item) => item !== query)].slice(0, RECENT_SEARCHES_KEPT);
  try {
    storage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(next));
  } catch (error) {
    console.warn('[search] recent searches not saved:', error);
  }
  return next;
}

export function clearRecentSearches(storage: Store): void {
  storage.removeItem(RECENT_SEARCHES_KEY);
}

export const normaliseQuery = (text: string) => text.trim().toLowerCase();

export type SectionId = 'nav-home' | 'nav-settings';

export interface PaletteSection {
  id: SectionId;
  label: string;
  keywords: string;
}

export const SECTIONS: readonly PaletteSection[] = [
  { id: 'nav-home', label: 'Встречи', keywords: 'встречи главная список звонки история' },
  {
    id: 'nav-settings',
    label: 'Настройки',
    keywords: 'параметры профиль аккаунт безопасность звук микрофон тема горячие клавиши язык обновления экспорт и другое',
  },
];

// Sections whose label or keyword text holds the query, in the source
// language or the shown one.
export function matchingSections(query: string, t: (text: string) => string = (text) => text): PaletteSection[] {
  return SECTIONS.filter((section) =>
    [section.label, section.keywords, t(section.label), t(section.keywords)].some((text) => text.toLowerCase().includes(query)),
  );
}
