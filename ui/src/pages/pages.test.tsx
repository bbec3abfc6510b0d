import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Every root an entry mounts is unmounted after its test: React work left
// scheduled would otherwise run after the page's environment is gone.
const mountedRoots = vi.hoisted(() => [] as Root[]);
vi.mock('../shared/mount-page', async (importOriginal) => {
  const real = await importOriginal<typeof import('../shared/mount-page')>();
  return {
    mountPage: (...args: Parameters<typeof real.mountPage>) => {
      const root = real.mountPage(...args);
      mountedRoots.push(root);
      return root;
    },
  };
});

// Each page's entry mounts its own views and does its own start-up work.

// The first import of an entry compiles its whole module graph, which takes
// a while on a busy machine.
describe('page entries', { timeout: 60_000 }, () => {
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    document.body.innerHTML = '<div id="root"></div>';
    document.documentElement.className = '';
    localStorage.clear();
    window.history.replaceState(null, '', '/');
    vi.resetModules();
  });
  afterEach(() => {
    act(() => {
      for (const root of mountedRoots.splice(0)) root.unmount();
    });
    document.body.innerHTML = '';
  });

  it('main mounts the overlay, whose keys outside the program reach its own window control', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => {
      await import('./main/main');
    });
    expect(document.querySelector('#root [data-overlay-header]')).not.toBeNull();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', code: 'Home', ctrlKey: true, bubbles: true, cancelable: true }));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    // Reset is answered by the shell's window interface, which a plain browser lacks.
    expect(warn).toHaveBeenCalledWith('overlay keyboard command failed:', 'the program is not available on this page');
  });

  it('home mounts its shell: outside the program nobody is signed in', async () => {
    await act(async () => {
      await import('./home/main');
    });
    for (let i = 0; i < 100 && document.querySelector('#root [data-screen="login"]') === null; i += 1) {
      await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    }
    expect(document.querySelector('#root [data-screen="login"]')).not.toBeNull();
  });

  it('the overlay copies entries kept under the former name', async () => {
    localStorage.setItem('zavren.user_mode', 'interview');
    await act(async () => {
      await import('./main/main');
    });
    expect(localStorage.getItem('briva-assistant.user_mode')).toBe('interview');
  });

  it('home applies the stored theme before rendering', async () => {
    localStorage.setItem('briva.theme', 'dark');
    await act(async () => {
      await import('./home/main');
    });
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });

  it('the meeting prompt mounts its dialog', async () => {
    window.history.replaceState(null, '', '/meeting-prompt.html?theme=light');
    await act(async () => {
      await import('./meeting-prompt/main');
    });
    expect(document.querySelector('#root [role="dialog"]')).not.toBeNull();
  });

  it('the meeting prompt takes its theme from its address', async () => {
    window.history.replaceState(null, '', '/meeting-prompt.html?theme=dark');
    await act(async () => {
      await import('./meeting-prompt/main');
    });
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });
});
