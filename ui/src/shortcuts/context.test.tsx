import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../home/testing/fake-bridge';
import { mountStrict, settle, waitFor, waitFor as waitUntil } from '../home/testing/render';
import { setShortcutContext, subscribeShortcutState } from './bridge';
import { currentShortcutContext, useShortcutContext } from './context';
import { defaultShortcutSettings, type GlobalShortcutsState } from './table';

// jsdom lays nothing out: an element has a box unless it or an ancestor is
// not displayed.
function layoutBoxes() {
  vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
    for (let node: Element | null = this; node !== null; node = node.parentElement) {
      if (node instanceof HTMLElement && node.style.display === 'none') return [] as unknown as DOMRectList;
    }
    return [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList;
  });
}

function put(html: string): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  document.body.append(holder);
  return holder;
}

let bridge: FakeBridge;
beforeEach(() => {
  layoutBoxes();
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('currentShortcutContext', () => {
  it.each([
    ['a visible list while typing in a field', 'modal', '<input id="f"><div role="listbox"></div>'],
    ['a dialog that is closing', 'editing', '<input id="f"><div role="dialog" data-state="closed"></div>'],
    ['a menu that is not displayed', 'editing', '<input id="f"><div role="menu" style="display:none"></div>'],
    ['a popover inside a hidden part', 'normal', '<div hidden><div data-slot="popover-content"></div></div><button id="f">x</button>'],
    ['a marked modal', 'modal', '<div data-shortcut-modal></div><button id="f">x</button>'],
    ['a recorder inside an open dialog', 'capture', '<div role="dialog"><button id="f" data-shortcut-capture>rec</button></div>'],
    ['an editable region', 'editing', '<div id="f" contenteditable="true" tabindex="0"></div>'],
    ['a region that is not editable', 'normal', '<div id="f" contenteditable="false" tabindex="0"></div>'],
  ])('%s gives %s', (_what, context, html) => {
    put(html);
    document.getElementById('f')?.focus();
    expect(currentShortcutContext()).toBe(context);
  });

  it('ignores focus while the window does not have it', () => {
    put('<input id="f">');
    document.getElementById('f')?.focus();
    vi.mocked(document.hasFocus).mockReturnValue(false);
    expect(currentShortcutContext()).toBe('normal');
  });
});

describe('setShortcutContext', () => {
  it('reaches the program in call order behind a slow first call, and a failure does not block the next', async () => {
    const seen: string[] = [];
    let releaseFirst: (() => void) | undefined;
    bridge.replies.set('set_shortcut_context', (args) => {
      seen.push(args.context as string);
      if (seen.length === 1) return new Promise<null>((_, reject) => (releaseFirst = () => reject(new Error('slow and failed'))));
      return null;
    });
    const first = setShortcutContext('editing', false);
    const second = setShortcutContext('normal', true);
    await settle();
    expect(seen).toEqual(['editing']);
    releaseFirst?.();
    await expect(first).rejects.toThrow('slow and failed');
    await second;
    expect(bridge.argsOf('set_shortcut_context')).toEqual([
      { context: 'editing', reducedMotion: false },
      { context: 'normal', reducedMotion: true },
    ]);
  });

  it('sends nothing outside the program', async () => {
    bridge.uninstall();
    await setShortcutContext('modal', false);
    expect(bridge.calls).toEqual([]);
  });
});

const state = (revision: number, quickHelp = 'CommandOrControl+Digit1'): GlobalShortcutsState => {
  const settings = defaultShortcutSettings();
  settings.quick_help = { accelerator: quickHelp };
  const status = { active: true, error: null, accelerators: [], failed_accelerators: [], suspended: false };
  return { settings, toggle_overlay: status, registrations: {}, revision, migration_warning: null };
};

describe('subscribeShortcutState', () => {
  it('drops a fetch overtaken by an event and a lower revision', async () => {
    let answerFetch: ((value: GlobalShortcutsState) => void) | undefined;
    bridge.replies.set('get_global_shortcuts', () => new Promise((resolve) => (answerFetch = resolve)));
    const delivered: number[] = [];
    const stop = subscribeShortcutState((s) => delivered.push(s.revision), () => {});
    await waitFor(() => answerFetch, 'the first fetch');
    bridge.emit('shortcut-status-changed', { ...state(3), settings: { quick_help: { accelerator: 'Alt+KeyH' } } });
    answerFetch?.(state(2));
    await settle();
    expect(delivered).toEqual([3]);

    // A fresh fetch after a table change, answered with an older revision.
    bridge.replies.set('get_global_shortcuts', () => state(2));
    bridge.emit('shortcut-settings-changed', defaultShortcutSettings());
    await settle();
    expect(delivered).toEqual([3]);
    bridge.emit('shortcut-status-changed', state(3));
    await settle();
    expect(delivered).toEqual([3, 3]);
    stop();
    expect(bridge.live('shortcut-status-changed')).toBe(0);
    expect(bridge.live('shortcut-settings-changed')).toBe(0);
  });

  it('fills the defaults into an event and reports only the newest fetch error', async () => {
    const states: GlobalShortcutsState[] = [];
    const errors: unknown[] = [];
    let failFirst: ((error: Error) => void) | undefined;
    bridge.replies.set('get_global_shortcuts', () => new Promise((_, reject) => (failFirst = reject)));
    const stop = subscribeShortcutState((s) => states.push(s), (e) => errors.push(e));
    await waitFor(() => failFirst, 'the first fetch');
    bridge.replies.set('get_global_shortcuts', () => Promise.reject(new Error('newest')));
    bridge.emit('shortcut-settings-changed', {});
    failFirst?.(new Error('overtaken'));
    await settle();
    expect(errors.map((e) => (e as Error).message)).toEqual(['newest']);
    bridge.emit('shortcut-status-changed', { ...state(4), settings: { quick_help: { accelerator: 'Alt+KeyH' } } });
    expect(states.at(-1)?.settings.quick_help.accelerator).toBe('Alt+KeyH');
    expect(states.at(-1)?.settings.toggle_overlay.accelerator).toBe('CommandOrControl+Enter');
    stop();
  });

  it('fetches even when a listener cannot be set up, and reports that', async () => {
    const original = bridge.replies;
    const invoke = (window.__BRIVA_BRIDGE__ as { invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown> }).invoke;
    (window.__BRIVA_BRIDGE__ as { invoke: unknown }).invoke = (cmd: string, args: Record<string, unknown>) =>
      cmd === 'plugin:event|listen' && args.event === 'shortcut-settings-changed' ? Promise.reject(new Error('no listen')) : invoke(cmd, args);
    original.set('get_global_shortcuts', () => state(1));
    const states: number[] = [];
    const errors: string[] = [];
    const stop = subscribeShortcutState((s) => states.push(s.revision), (e) => errors.push((e as Error).message));
    await waitFor(() => states.length > 0, 'the fetch');
    expect(errors).toEqual(['no listen']);
    stop();
  });
});

function Tracker() {
  useShortcutContext();
  return null;
}

describe('useShortcutContext', () => {
  it('reports changes once each, again after a failure or a blur, and "normal" when it goes', async () => {
    let fail = false;
    bridge.replies.set('set_shortcut_context', () => {
      if (fail) throw new Error('refused');
      return null;
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const field = put('<input id="f">').querySelector('input')!;
    const view = await mountStrict(<Tracker />);
    const reported = () => bridge.argsOf('set_shortcut_context').map((args) => args.context);
    const waitFor = (check: () => boolean, what: string) => waitUntil(check, `${what} in ${JSON.stringify(reported())}`);
    await waitFor(() => reported().at(-1) === 'normal', 'the first report');
    const before = reported().length;

    field.focus();
    await waitFor(() => reported().at(-1) === 'editing', 'editing');
    put('<div role="listbox"></div>');
    await waitFor(() => reported().at(-1) === 'modal', 'modal');
    expect(reported().slice(before)).toEqual(['editing', 'modal']);

    fail = true;
    document.querySelector('[role="listbox"]')?.remove();
    await waitFor(() => reported().at(-1) === 'editing', 'the failing report');
    await settle();
    fail = false;
    const afterFailure = reported().length;
    put('<p>unrelated</p>');
    await waitFor(() => reported().length > afterFailure, 'a repeated report after the failure');
    expect(reported().at(-1)).toBe('editing');
    const settled = reported().length;
    put('<p>unrelated again</p>');
    await settle();
    expect(reported()).toHaveLength(settled);

    const beforeBlur = reported().length;
    window.dispatchEvent(new Event('blur'));
    await waitFor(() => reported().length > beforeBlur, 'the report on blur');

    field.blur();
    await waitFor(() => reported().at(-1) === 'normal', 'normal after focus left');
    await view.unmount();
    await settle();
    expect(reported().at(-1)).toBe('normal');
    expect(console.warn).toHaveBeenCalledWith('shortcut context failed:', expect.any(Error));
  });
});
