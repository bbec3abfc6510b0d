import { afterEach, describe, expect, it, vi } from 'vitest';
import { isShellPresent } from './platform';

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
