import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRef } from 'react';
import type { CoachController, CoachView } from '../coach/controller';
import { acting, mountStrict, waitFor } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { defaultShortcutSettings } from '../shortcuts';
import { OverlayMeeting } from './OverlayMeeting';
import { useOverlayShortcuts, type OverlayShortcutTargets } from './overlay-shortcuts';
import { MeetingRuntime } from './runtime';
import { bindEmptyMeeting, installFakeProgram, type FakeProgram } from './testing/fake-program';

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';

// A coach whose view the test sets; what it is asked to do is recorded.
function fakeCoach() {
  const listeners = new Set<() => void>();
  let view: CoachView = { items: [], busy: false, activeAction: null };
  const coach = {
    attach: vi.fn(),
    start: vi.fn(() => Promise.resolve(() => {})),
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    snapshot: () => view,
    runCoach: vi.fn(() => Promise.resolve()),
    cancel: vi.fn(),
    // What the meeting runtime tells the coach.
    meetingStarted: vi.fn(),
    abort: vi.fn(),
    clearAnswers: vi.fn(),
    resumeTurns: vi.fn(),
    trackLatestKEvent: vi.fn(),
    set(next: Partial<CoachView>) {
      view = { ...view, ...next };
      listeners.forEach((listener) => listener());
    },
  };
  return coach;
}

let program: FakeProgram;
let coach: ReturnType<typeof fakeCoach>;
let runtime: MeetingRuntime;
let unmount: () => Promise<void>;

const setCoach = (next: Partial<CoachView>) => acting(() => coach.set(next));
const askBox = () => document.querySelector<HTMLTextAreaElement>('[data-ask-box] textarea')!;
const overlayAction = (action: string) => acting(() => program.bridge.emit('shortcut-overlay-action', { action, accelerated: false }));
const key = (target: EventTarget, init: KeyboardEventInit) =>
  acting(() => target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));
const typeQuestion = (text: string) =>
  acting(() => {
    const box = askBox();
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set?.call(box, text);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });

describe('the overlay and shortcuts', () => {
  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    program = installFakeProgram();
    bindEmptyMeeting(program, MEETING);
    program.override('patch_quick_settings', (args) => ({ ...(args.patch as object) }));
    coach = fakeCoach();
    // The overlay opens for a meeting, as the program opens it.
    program.autostart.push({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    runtime = new MeetingRuntime({ coach: coach as unknown as CoachController });
    const view = await mountStrict(
      <LocalizationProvider forcedLocale="ru">
        <OverlayMeeting runtime={runtime} coach={coach as unknown as CoachController} />
      </LocalizationProvider>,
    );
    unmount = view.unmount;
    await waitFor(() => program.bridge.live('shortcut-overlay-action') === 1 && askBox() && runtime.meetingOpen, 'the overlay');
  });

  afterEach(async () => {
    await unmount();
    program.bridge.uninstall();
    vi.restoreAllMocks();
  });

  it('ignores a quick action while the question box has focus, and still cancels the answer once', async () => {
    await setCoach({ busy: true, activeAction: 'help' });
    askBox().focus();
    await overlayAction('help');
    expect(coach.runCoach).not.toHaveBeenCalled();
    await overlayAction('cancel');
    await overlayAction('cancel');
    expect(coach.cancel).toHaveBeenCalledTimes(1);
    // A new answer may be cancelled again.
    await setCoach({ busy: false, activeAction: null });
    await setCoach({ busy: true, activeAction: 'say' });
    await overlayAction('cancel');
    expect(coach.cancel).toHaveBeenCalledTimes(2);
  });

  it('runs a quick action with the typed question and clears the box', async () => {
    await typeQuestion('  как ответить про сроки?  ');
    await overlayAction('ask');
    expect(coach.runCoach).toHaveBeenCalledWith('ask', 'как ответить про сроки?');
    expect(askBox().value).toBe('');
    await overlayAction('recap');
    expect(coach.runCoach).toHaveBeenLastCalledWith('recap', undefined);
  });

  it('runs no quick action while the meeting is being finished or once it is', async () => {
    let release: (reply: unknown) => void = () => {};
    program.override('finish_current_meeting', () => new Promise((resolve) => (release = resolve)));
    const finishing = runtime.finishMeeting();
    await waitFor(() => runtime.finishing && program.count('finish_current_meeting') === 1, 'the finish');
    await overlayAction('say');
    expect(coach.runCoach).not.toHaveBeenCalled();
    await acting(() => release({ state: 'finished', meeting_id: MEETING }));
    await finishing;
    expect(runtime.finishing).toBe(false);
    await overlayAction('ask');
    expect(coach.runCoach).not.toHaveBeenCalled();
    // The next meeting takes them again.
    program.autostart.push({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
    await acting(() => program.bridge.emit('start-meeting', null));
    await waitFor(() => runtime.meetingOpen, 'the next meeting');
    await overlayAction('recap');
    expect(coach.runCoach).toHaveBeenCalledWith('recap', undefined);
  });

  it('ignores actions while a dialog is open', async () => {
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(() => [new DOMRect(0, 0, 5, 5)] as unknown as DOMRectList);
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'alertdialog');
    document.body.append(dialog);
    await setCoach({ busy: true });
    await overlayAction('help');
    await overlayAction('cancel');
    dialog.remove();
    expect(coach.runCoach).not.toHaveBeenCalled();
    expect(coach.cancel).not.toHaveBeenCalled();
  });

  it('opens the shortcut settings in the home window', async () => {
    await overlayAction('open-shortcuts');
    await waitFor(() => program.argsOf('plugin:event|emit').some((args) => args.event === 'open-settings'), 'the settings request');
    const order = program.bridge.calls.filter((call) => call.cmd === 'show_home_window' || call.args.event === 'open-settings');
    expect(order.map((call) => call.cmd)).toEqual(['show_home_window', 'plugin:event|emit']);
    expect(order[1]?.args.payload).toBe('shortcuts');
  });

  it('arms the cancel hotkey only while an answer streams', async () => {
    const armed = () => program.argsOf('set_overlay_shortcut_cancel_enabled').map((args) => args.enabled);
    expect(armed().at(-1)).toBe(false);
    await setCoach({ busy: true });
    expect(armed().at(-1)).toBe(true);
    await setCoach({ busy: false });
    expect(armed().at(-1)).toBe(false);
  });

  it('shows a notice when a shortcut action failed', async () => {
    await acting(() => program.bridge.emit('shortcut-action-error', { action: 'quick_help', error: 'shortcut_action_failed' }));
    expect(document.querySelector('[data-shortcut-notice]')?.textContent).toContain('Не удалось выполнить действие. Повторите попытку.');
  });

  it('cancels with the user binding or Escape, once per press, and Escape leaves the question box', async () => {
    await acting(() =>
      program.bridge.emit('shortcut-status-changed', {
        settings: { cancel_response: { accelerator: 'CommandOrControl+KeyQ' } },
        toggle_overlay: null,
        registrations: {},
        revision: 2,
        migration_warning: null,
      }),
    );
    await setCoach({ busy: true });
    await key(window, { key: 'q', code: 'KeyQ', ctrlKey: true, repeat: true });
    expect(coach.cancel).not.toHaveBeenCalled();
    await key(window, { key: 'q', code: 'KeyQ', ctrlKey: true });
    expect(coach.cancel).toHaveBeenCalledTimes(1);

    await setCoach({ busy: false });
    askBox().focus();
    await key(askBox(), { key: 'Escape', code: 'Escape' });
    expect(document.activeElement).not.toBe(askBox());
    // While an answer streams the box keeps focus and the answer is cancelled.
    await setCoach({ busy: true });
    askBox().focus();
    await key(askBox(), { key: 'Escape', code: 'Escape' });
    expect(document.activeElement).toBe(askBox());
    expect(coach.cancel).toHaveBeenCalledTimes(2);
  });
});

// The browser preview: no program, so the page plays the hotkeys' part.
function Preview({ onWindowShortcut, actions }: { onWindowShortcut: (action: string, accelerated: boolean) => void; actions: string[] }) {
  const targets: OverlayShortcutTargets = { quickAction: useRef((action: string) => actions.push(action)), cancel: useRef(null) };
  useOverlayShortcuts({
    coach: { subscribe: () => () => {}, snapshot: () => ({ items: [], busy: false, activeAction: null }) },
    targets,
    table: defaultShortcutSettings(),
    container: useRef(null),
    onWindowShortcut,
    onNotice: () => {},
    inShell: false,
  });
  return null;
}

describe('the overlay in the browser preview', () => {
  it('hands window keys to the window control and runs quick actions', async () => {
    const calls: Array<[string, boolean]> = [];
    const actions: string[] = [];
    const view = await mountStrict(<Preview onWindowShortcut={(action, accelerated) => calls.push([action, accelerated])} actions={actions} />);
    await key(window, { key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true, shiftKey: true });
    await key(window, { key: 'ArrowDown', code: 'ArrowDown', altKey: true, repeat: true });
    await key(window, { key: 'PageDown', code: 'PageDown', ctrlKey: true });
    await key(window, { key: 'PageDown', code: 'PageDown', ctrlKey: true, repeat: true });
    await key(window, { key: 'Home', code: 'Home', ctrlKey: true });
    await key(window, { key: '2', code: 'Numpad2', ctrlKey: true });
    await key(window, { key: '2', code: 'Digit2', ctrlKey: true, repeat: true });
    expect(calls).toEqual([
      ['move-left', true],
      ['resize-down', false],
      ['monitor-next', false],
      ['reset', false],
    ]);
    expect(actions).toEqual(['say']);
    await view.unmount();
  });
});
