// The desktop shell puts a bridge object on every page it hosts. In a plain
// browser (the dev server, tests) there is none, and pages skip calls into
// the program.
declare global {
  interface Window {
    __BRIVA_BRIDGE__?: unknown;
  }
}

export function isShellPresent(): boolean {
  if (typeof window === 'undefined') return false;
  const bridge: unknown = window.__BRIVA_BRIDGE__;
  return typeof bridge === 'object' && bridge !== null;
}
