// The one shared bridge module: every page reaches the program through these.
import { Channel, invoke } from './core';
import { emit, emitTo, listen, once } from './event';
import { installLinkClickHandlers } from './link-clicks';

export { Channel, CHANNEL_PREFIX, invoke, NO_BRIDGE } from './core';
export { emit, emitTo, listen, once } from './event';
export type { BridgeEvent, EventCallback, EventTarget, UnlistenFn } from './event';

// The primitives also hang on the bridge object, for the shell's own page
// scripts and for end-to-end tests that drive a page from outside.
if (typeof window !== 'undefined' && typeof window.__BRIVA_BRIDGE__ === 'object' && window.__BRIVA_BRIDGE__ !== null) {
  Object.assign(window.__BRIVA_BRIDGE__, { primitives: { invoke, listen, once, emit, emitTo, Channel } });
  installLinkClickHandlers(document);
}
