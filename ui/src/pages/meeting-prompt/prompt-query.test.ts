import { describe, expect, it } from 'vitest';
import { parsePromptQuery } from './prompt-query';

describe('parsePromptQuery', () => {
  it('reads only the theme for a page the program opened', () => {
    expect(parsePromptQuery('?theme=dark&state=busy&locale=ja')).toEqual({
      theme: 'dark',
      review: false,
      state: null,
      busy: null,
      error: null,
      static: false,
      locale: undefined,
    });
  });

  it('reads the review parameters in review mode', () => {
    expect(parsePromptQuery('?review=1&theme=light&state=ready&static=1&locale=ko')).toMatchObject({
      theme: 'light',
      review: true,
      state: 'ready',
      static: true,
      locale: 'ko',
    });
  });

  it.each(['', '?theme=DARK', '?theme=blue'])('follows the system for %s', (search) => {
    expect(parsePromptQuery(search).theme).toBe('system');
  });
});
