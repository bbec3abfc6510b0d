import { afterEach, describe, expect, it, vi } from 'vitest';
import { openExternal } from './external';
import { installFakeBridge, type FakeBridge } from './testing/fake-bridge';

let bridge: FakeBridge;

afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe('openExternal', () => {
  it('opens the address outside, then minimises the home window; a failed minimise is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge = installFakeBridge({
      home_minimize: () => {
        throw 'window gone';
      },
    });
    await openExternal('https://example.com/help');
    await Promise.resolve();
    expect(bridge.calls.map((call) => [call.cmd, call.args])).toEqual([
      ['plugin:shell|open', { path: 'https://example.com/help' }],
      ['home_minimize', {}],
    ]);
    expect(warn).toHaveBeenCalledWith('[home] home_minimize failed:', 'window gone');
  });

  it('passes a refused open to the caller and leaves the window alone', async () => {
    bridge = installFakeBridge({
      'plugin:shell|open': () => {
        throw 'url not allowed by the open scope';
      },
    });
    await expect(openExternal('file:///etc/passwd')).rejects.toBe('url not allowed by the open scope');
    expect(bridge.calls.map((call) => call.cmd)).toEqual(['plugin:shell|open']);
  });
});
