import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Each page's entry must mount its own window role, not a neighbour's.
const entries = [
  ['main', 'Overlay', () => import('./main/main')],
  ['home', 'Home', () => import('./home/main')],
  ['meeting-prompt', 'Meeting prompt', () => import('./meeting-prompt/main')],
  ['center-guide', 'Center guide', () => import('./center-guide/main')],
] as const;

describe('page entries', () => {
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    document.body.innerHTML = '<div id="root"></div>';
    vi.resetModules();
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it.each(entries)('%s mounts the product name and its role', async (role, title, load) => {
    await act(async () => {
      await load();
    });
    const frame = document.querySelector('#root [data-window-role]');
    expect(frame?.getAttribute('data-window-role')).toBe(role);
    expect(frame?.querySelector('h1')?.textContent).toBe('Brivaneth');
    expect(frame?.textContent).toContain(title);
  });
});
