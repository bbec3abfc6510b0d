import { afterEach, describe, expect, it, vi } from 'vitest';
import { backendStatus, BACKEND_STATUS_COMMAND } from './backend-status';
import { forgetPlatformFacts, isShellPresent, PLATFORM_FACTS_COMMAND, platformFacts } from './platform';

describe('isShellPresent', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    delete window.__BRIVA_BRIDGE__;
  });

  it('is false in a plain browser', () => {
    expect(isShellPresent()).toBe(false);
  });

  it('is true once the shell has put its bridge on the page', () => {
    window.__BRIVA_BRIDGE__ = { invoke: () => undefined };
    expect(isShellPresent()).toBe(true);
  });

  it.each([
    ['null', null],
    ['a flag', true],
    ['a string', 'bridge'],
  ])('is false when the global holds %s', (_name, value) => {
    window.__BRIVA_BRIDGE__ = value;
    expect(isShellPresent()).toBe(false);
  });

  it('is false where there is no window at all', () => {
    vi.stubGlobal('window', undefined);
    expect(isShellPresent()).toBe(false);
  });
});

// A bridge that answers one command, and records what it was asked.
function answering(command: string, reply: () => unknown) {
  const calls: Array<[string, unknown]> = [];
  window.__BRIVA_BRIDGE__ = {
    invoke: (cmd: string, args: unknown) => {
      calls.push([cmd, args]);
      if (cmd !== command) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(reply());
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  return calls;
}

describe('platformFacts', () => {
  afterEach(() => {
    delete window.__BRIVA_BRIDGE__;
    forgetPlatformFacts();
  });

  const capable = { opensBrowser: true, hidesFromCapture: true, hidesFromTaskbar: true };

  it.each([
    ['this Linux build', { os: 'linux', native_geometry: false, opens_browser: false, hides_from_capture: false, hides_from_taskbar: false },
      { os: 'linux', nativeGeometry: false, opensBrowser: false, hidesFromCapture: false, hidesFromTaskbar: false }],
    ['a program that can hide', { os: 'windows', native_geometry: true, opens_browser: true, hides_from_capture: true, hides_from_taskbar: true },
      { os: 'windows', nativeGeometry: true, ...capable }],
    ['a program that does not tell', { os: 'linux', native_geometry: false }, { os: 'linux', nativeGeometry: false, ...capable }],
    ['flags that are not booleans', { os: 'linux', opens_browser: 0, hides_from_capture: 'no', hides_from_taskbar: null },
      { os: 'linux', nativeGeometry: false, ...capable }],
    ['no record at all', null, { os: 'unknown', nativeGeometry: false, ...capable }],
  ])('reads %s', async (_case, reply, facts) => {
    answering(PLATFORM_FACTS_COMMAND, () => reply);
    await expect(platformFacts()).resolves.toEqual(facts);
  });

  it('outside the program, or when the call fails, keeps every capability', async () => {
    await expect(platformFacts()).resolves.toEqual({ os: 'unknown', nativeGeometry: false, ...capable });
    forgetPlatformFacts();
    answering(PLATFORM_FACTS_COMMAND, () => {
      throw 'Command plugin:app|platform_facts not allowed by ACL';
    });
    await expect(platformFacts()).resolves.toEqual({ os: 'unknown', nativeGeometry: false, ...capable });
  });
});

describe('backendStatus', () => {
  afterEach(() => {
    delete window.__BRIVA_BRIDGE__;
    vi.restoreAllMocks();
  });

  it('asks the program each time, with no arguments', async () => {
    let reachable = false;
    const calls = answering(BACKEND_STATUS_COMMAND, () => ({ url: 'http://127.0.0.1:9', reachable }));
    await expect(backendStatus()).resolves.toEqual({ url: 'http://127.0.0.1:9', reachable: false });
    reachable = true;
    await expect(backendStatus()).resolves.toEqual({ url: 'http://127.0.0.1:9', reachable: true });
    expect(calls).toEqual([
      [BACKEND_STATUS_COMMAND, {}],
      [BACKEND_STATUS_COMMAND, {}],
    ]);
  });

  it.each([
    ['no address', { reachable: false }],
    ['no flag', { url: 'http://127.0.0.1:9' }],
    ['a flag as text', { url: 'http://127.0.0.1:9', reachable: 'false' }],
    ['nothing', null],
  ])('has no answer for a reply with %s', async (_case, reply) => {
    answering(BACKEND_STATUS_COMMAND, () => reply);
    await expect(backendStatus()).resolves.toBeNull();
  });

  it('has no answer outside the program or when the call fails', async () => {
    await expect(backendStatus()).resolves.toBeNull();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    answering('other', () => null);
    await expect(backendStatus()).resolves.toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[backend] status check failed:', 'Command plugin:app|backend_status not found');
  });
});
