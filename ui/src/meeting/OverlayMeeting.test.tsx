import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { acting, mountStrict, waitFor } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { OverlayMeeting } from './OverlayMeeting';
import { MeetingRuntime } from './runtime';
import { bindEmptyMeeting, healthy, installFakeProgram, stopped, type FakeProgram } from './testing/fake-program';

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';

let program: FakeProgram;
let runtime: MeetingRuntime;
let unmount: () => Promise<void>;

const button = (name: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent === name || b.getAttribute('aria-label') === name);

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  program = installFakeProgram();
  bindEmptyMeeting(program, MEETING);
  program.override('list_devices', () => [
    { name: 'Built-in', kind: 'mic', is_default: true },
    { name: 'Headset', kind: 'mic', is_default: false },
    { name: 'Speakers monitor', kind: 'loopback', is_default: true },
  ]);
  program.override('patch_quick_settings', (args) => ({ ...(args.patch as object) }));
  program.autostart.push({ elapsedSec: 0, capSeconds: null, meetingId: MEETING });
  runtime = new MeetingRuntime();
  const view = await mountStrict(
    <LocalizationProvider forcedLocale="ru">
      <OverlayMeeting runtime={runtime} />
    </LocalizationProvider>,
  );
  unmount = view.unmount;
  await waitFor(() => runtime.captureStatus.running, 'capture to run');
});

afterEach(async () => {
  await unmount();
  program.bridge.uninstall();
  vi.restoreAllMocks();
});

describe('the overlay meeting view', () => {
  it('flips the mute labels and offers to pause while recording', async () => {
    expect(button('Поставить захват на паузу')).toBeDefined();
    await acting(() => button('Выключить микрофон')?.click());
    expect(button('Включить микрофон')).toBeDefined();
    expect(program.argsOf('set_mic_muted').at(-1)).toEqual({ muted: true });
    await acting(() => button('Выключить системный звук')?.click());
    expect(button('Включить системный звук')).toBeDefined();
    expect(program.argsOf('set_loopback_muted').at(-1)).toEqual({ muted: true });
    await acting(() => button('Включить системный звук')?.click());
    expect(program.argsOf('set_loopback_muted').at(-1)).toEqual({ muted: false });
    expect(program.argsOf('set_mic_muted').at(-1)).toEqual({ muted: true });
  });

  it('saves the devices chosen in the audio dialog before restarting with them', async () => {
    program.status = stopped({ issue_code: 'mic_disconnected' });
    runtime.recovery.recoveryDialogShown = true;
    await acting(() => program.bridge.emit('capture-status', program.status));
    const mic = await waitFor(() => document.querySelector<HTMLSelectElement>('select[aria-label="Выбрать микрофон"]'), 'the dialog');
    await waitFor(() => mic.value === 'Built-in', 'the default microphone');
    await acting(() => {
      mic.value = 'Headset';
      mic.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const startsBefore = program.count('start_capture');
    program.override('start_capture', () => healthy());
    await acting(() => button('Проверить звук')?.click());
    await waitFor(() => program.count('start_capture') > startsBefore, 'the restart');
    const order = program.bridge.calls.map((call) => call.cmd).filter((cmd) => cmd === 'patch_quick_settings' || cmd === 'start_capture');
    expect(order.slice(-2)).toEqual(['patch_quick_settings', 'start_capture']);
    expect(program.argsOf('patch_quick_settings').at(-1)).toEqual({ patch: { mic_name: 'Headset', loopback_name: 'Speakers monitor' } });
    expect(program.argsOf('start_capture').at(-1)).toMatchObject({ micName: 'Headset', loopbackName: 'Speakers monitor' });
    await waitFor(() => document.querySelector('select[aria-label="Выбрать микрофон"]') === null, 'the dialog to close');
  });

  it('ends the meeting through its confirmation and closes the overlay', async () => {
    await acting(() => button('Завершить встречу')?.click());
    const dialog = await waitFor(() => document.querySelector('[role="alertdialog"]'), 'the confirmation');
    expect(dialog.textContent).toContain('Завершить встречу?');
    const confirm = [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Завершить');
    await acting(() => confirm?.click());
    await waitFor(() => program.count('close_overlay_window') === 1, 'the overlay to close');
    expect(program.argsOf('finish_current_meeting')).toHaveLength(1);
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
  });
});
