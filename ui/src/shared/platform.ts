// The desktop shell puts a bridge object on every page it hosts. In a plain
// browser (the dev server, tests) there is none, and pages skip calls into
// the program.
import { invoke } from './bridge/core';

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

// What the shell tells the pages about the machine, instead of pages
// guessing from the browser's user agent.
export interface PlatformFacts {
  os: string; // "linux", "windows", … ; "unknown" outside the program
  nativeGeometry: boolean; // the overlay's native geometry and drag commands exist
  // The next three count as true unless the program says otherwise, so a page
  // outside the program (or an older program) keeps its usual texts.
  opensBrowser: boolean; // the program opens sign-in and window addresses in a browser itself
  hidesFromCapture: boolean; // stealth keeps the windows out of screen sharing and recordings
  hidesFromTaskbar: boolean; // stealth keeps the windows off the taskbar
}

export const PLATFORM_FACTS_COMMAND = 'plugin:app|platform_facts';

export const UNKNOWN_PLATFORM: PlatformFacts = {
  os: 'unknown',
  nativeGeometry: false,
  opensBrowser: true,
  hidesFromCapture: true,
  hidesFromTaskbar: true,
};

let facts: Promise<PlatformFacts> | undefined;

export function platformFacts(): Promise<PlatformFacts> {
  if (facts === undefined) facts = askForPlatformFacts();
  return facts;
}

async function askForPlatformFacts(): Promise<PlatformFacts> {
  if (!isShellPresent()) return UNKNOWN_PLATFORM;
  try {
    const reply = await invoke<Record<string, unknown> | null>(PLATFORM_FACTS_COMMAND);
    return {
      os: typeof reply?.os === 'string' && reply.os !== '' ? reply.os : 'unknown',
      nativeGeometry: reply?.native_geometry === true,
      opensBrowser: reply?.opens_browser !== false,
      hidesFromCapture: reply?.hides_from_capture !== false,
      hidesFromTaskbar: reply?.hides_from_taskbar !== false,
    };
  } catch {
    return UNKNOWN_PLATFORM;
  }
}

// For tests.
export function forgetPlatformFacts(): void {
  facts = undefined;
}
