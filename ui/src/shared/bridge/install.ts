// Puts the shell's bridge object on the page before any page script runs
// (every page module imports this first, through the shared bridge module).
// Only a page served by the program's loopback shell gets one: its address
// is http://127.0.0.1:<port>/w/<window token>/<page> and its bridge socket
// is "__bridge" beside the page. Elsewhere (dev server, tests) the page runs
// without the program.
import { BridgeConnection } from './transport';

export interface BridgeObject {
  invoke(cmd: string, payload?: unknown): Promise<unknown>;
}

const SHELL_PAGE_PATH = /^\/w\/[0-9a-f]{32}\//;

export function servedByShell(location: { protocol: string; hostname: string; pathname: string }): boolean {
  return (
    location.protocol === 'http:' &&
    (location.hostname === '127.0.0.1' || location.hostname === 'localhost') &&
    SHELL_PAGE_PATH.test(location.pathname)
  );
}

export function bridgeSocketUrl(pageUrl: string): string {
  const url = new URL('__bridge', pageUrl);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.search = '';
  url.hash = '';
  return url.href;
}

function install(): void {
  if (typeof window === 'undefined' || window.__BRIVA_BRIDGE__ !== undefined) return;
  if (!servedByShell(window.location)) return;
  const connection = new BridgeConnection(new WebSocket(bridgeSocketUrl(window.location.href)));
  const bridge: BridgeObject = { invoke: (cmd, payload = {}) => connection.invoke(cmd, payload) };
  window.__BRIVA_BRIDGE__ = bridge;
}

install();
