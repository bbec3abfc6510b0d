import { beforeEach, describe, expect, it } from 'vitest';
import { copyLegacyStorage } from './legacy-storage';

describe('copyLegacyStorage', () => {
  beforeEach(() => localStorage.clear());

  it('copies old entries to the new prefix only where the new key is absent', () => {
    localStorage.setItem('zavren.user_mode', 'sales');
    localStorage.setItem('zavren.theme_hint', 'dark');
    localStorage.setItem('briva-assistant.theme_hint', 'light');
    localStorage.setItem('other.key', 'x');
    copyLegacyStorage();
    expect(localStorage.getItem('briva-assistant.user_mode')).toBe('sales');
    expect(localStorage.getItem('briva-assistant.theme_hint')).toBe('light');
    expect(localStorage.getItem('zavren.user_mode')).toBe('sales');
    expect(localStorage.getItem('briva-assistant.key')).toBeNull();
  });

  it('ends silently when storage fails', () => {
    const broken = {
      get length(): number {
        throw new Error('denied');
      },
    } as unknown as Storage;
    expect(() => copyLegacyStorage(broken)).not.toThrow();
  });
});
