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
}

export const PLATFORM_FACTS_COMMAND = 'plugin:app|platform_facts';

const UNKNOWN_PLATFORM: PlatformFacts = { os: 'unknown', nativeGeometry: false };

let facts: Promise<PlatformFacts> | undefined;

export function platformFacts(): Promise<PlatformFacts> {
  if (facts === undefined) facts = askForPlatformFacts();
  return facts;
}

async function askForPlatformFacts(): Promise<PlatformFacts> {
  if (!isShellPresent()) return UNKNOWN_PLATFORM;
  try {
    const reply = await invoke<{ os?: unknown; native_geometry?: unknown }>(PLATFORM_FACTS_COMMAND);
    return {
      os: typeof reply?.os === 'string' && reply.os !== '' ? reply.os : 'unknown',
      nativeGeometry: reply?.native_geometry === true,
    };
  } catch {
    return UNKNOWN_PLATFORM;
  }
}

// For tests.
export function forgetPlatformFacts(): void {
  facts = undefined;
}
