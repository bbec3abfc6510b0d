// The sign-in screen's look, read once from the page address: `d` picks the
// panel layout ("a" to "i"), `bg` the animated background.
export type LayoutVariant = 'a' | 'b' | 'c' | 'd' | 'e' | 'f' | 'g' | 'h' | 'i';
export type BackgroundVariant = 'aurora' | 'lightrays' | 'gradient';

const LAYOUTS: readonly LayoutVariant[] = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'];
const BACKGROUNDS: readonly BackgroundVariant[] = ['aurora', 'lightrays', 'gradient'];

export interface LoginLook {
  layout: LayoutVariant;
  background: BackgroundVariant;
}

function pick<T extends string>(value: string | null, allowed: readonly T[], fallback: T): T {
  const lower = value?.toLowerCase();
  return allowed.find((candidate) => candidate === lower) ?? fallback;
}

export function loginLookFromQuery(search: string): LoginLook {
  const query = new URLSearchParams(search);
  return {
    layout: pick(query.get('d'), LAYOUTS, 'i'),
    background: pick(query.get('bg'), BACKGROUNDS, 'aurora'),
  };
}
