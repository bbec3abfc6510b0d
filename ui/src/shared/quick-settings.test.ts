import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge, settle, type FakeBridge } from '../settings/testing/fake-bridge';
import { getQuickSettings, onQuickSettingsChanged, patchQuickSettings, quickSettingsDefaults } from './quick-settings';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(removeFakeBridge);

describe('quick-settings client', () => {
  it('keeps a null reply (no settings file) and fills missing keys otherwise', async () => {
    bridge.on('get_quick_settings', () => null);
    expect(await getQuickSettings()).toBeNull();
    bridge.on('get_quick_settings', () => ({ smart: true, ui_locale: 'de' }));
    expect(await getQuickSettings()).toEqual({ ...quickSettingsDefaults, smart: true, ui_locale: 'de' });
  });

  it('announces a stored patch to every window with the whole record', async () => {
    bridge.on('patch_quick_settings', () => ({ ...quickSettingsDefaults, agc: false }));
    const heard: unknown[] = [];
    await onQuickSettingsChanged((settings) => heard.push(settings));
    const record = await patchQuickSettings({ agc: false });
    expect(bridge.argsOf('patch_quick_settings')).toEqual([{ patch: { agc: false } }]);
    expect(bridge.argsOf('plugin:event|emit')).toEqual([{ event: 'quick-settings-changed', payload: record }]);
    await settle(1);
    expect(heard).toEqual([record]);
  });

  it('a refused patch rejects with the text and announces nothing', async () => {
    bridge.on('patch_quick_settings', () => {
      throw 'неизвестное поле или тип в патче настроек: theme';
    });
    await expect(patchQuickSettings({ theme: 'dark' })).rejects.toBe('неизвестное поле или тип в патче настроек: theme');
    expect(bridge.argsOf('plugin:event|emit')).toEqual([]);
  });

  it('a failed announcement does not fail the patch', async () => {
    bridge.on('patch_quick_settings', () => quickSettingsDefaults);
    const invoke = (window.__BRIVA_BRIDGE__ as { invoke: (cmd: string, args: unknown) => Promise<unknown> }).invoke;
    window.__BRIVA_BRIDGE__ = {
      invoke: (cmd: string, args: unknown) => (cmd === 'plugin:event|emit' ? Promise.reject('emit refused') : invoke(cmd, args)),
    };
    await expect(patchQuickSettings({ smart: false })).resolves.toEqual(quickSettingsDefaults);
  });
});
