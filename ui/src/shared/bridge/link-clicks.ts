// The shell's two page scripts for external links: a link meant for a new
// window never opens inside the web view; it leaves through the program to
// the system's default application.
//  - shell open: a clicked link whose target is "_blank" and whose address
//    uses http, https, mailto or tel goes to `plugin:shell|open`.
//  - opener: a primary-button click without Meta or Alt on such a link that
//    targets "_blank", or is made with Ctrl or Shift held, goes to
//    `plugin:opener|open_url`, unless the shell-open script handled it.
import { invoke } from './core';

const EXTERNAL_PROTOCOLS = new Set(['http:', 'https:', 'mailto:', 'tel:']);

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

function linkOf(event: MouseEvent): HTMLAnchorElement | null {
  const target = event.target;
  if (!(target instanceof Element)) return null;
  const link = target.closest('a');
  return link instanceof HTMLAnchorElement && link.href !== '' ? link : null;
}

function external(link: HTMLAnchorElement): boolean {
  try {
    return EXTERNAL_PROTOCOLS.has(new URL(link.href).protocol);
  } catch {
    return false;
  }
}

export function shellOpenClick(event: MouseEvent, send: Invoke = invoke): boolean {
  if (event.defaultPrevented) return false;
  const link = linkOf(event);
  if (link === null || link.target !== '_blank' || !external(link)) return false;
  event.preventDefault();
  send('plugin:shell|open', { path: link.href }).catch((error) => console.warn('[links] open failed:', error));
  return true;
}

export function openerClick(event: MouseEvent, send: Invoke = invoke): boolean {
  // The shell-open script runs first; a click it took is not opened twice.
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return false;
  const link = linkOf(event);
  if (link === null || !external(link)) return false;
  if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return false;
  event.preventDefault();
  send('plugin:opener|open_url', { url: link.href }).catch((error) => console.warn('[links] open failed:', error));
  return true;
}

export function installLinkClickHandlers(target: Document = document, send: Invoke = invoke): void {
  target.addEventListener('click', (event) => shellOpenClick(event, send));
  target.addEventListener('click', (event) => openerClick(event, send));
}
