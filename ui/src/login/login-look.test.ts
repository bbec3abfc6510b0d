import { describe, expect, it } from 'vitest';
import { demoScale } from './demo-scale';
import { loginLookFromQuery } from './login-query';

describe('look of the sign-in screen from the page address', () => {
  it.each([
    ['', 'i', 'aurora'],
    ['?d=h&bg=lightrays', 'h', 'lightrays'],
    ['?d=A&bg=GRADIENT', 'a', 'gradient'],
    ['?d=z&bg=stars', 'i', 'aurora'],
    ['?d=ab', 'i', 'aurora'],
    ['?d=&bg=', 'i', 'aurora'],
  ])('%s gives layout %s over %s', (search, layout, background) => {
    expect(loginLookFromQuery(search)).toEqual({ layout, background });
  });
});

describe('scale of the overlay demo', () => {
  it.each([
    [undefined, 700, 0.85],
    [500, 0, 0.85],
    [2000, 2000, 0.85],
    [216, 2000, 0.5],
    [350, 500, 0.807],
    [100, 100, 0.35],
  ])('a half of %s × %s px draws the demo at %s', (width, height, scale) => {
    expect(demoScale(width, height)).toBe(scale);
  });
});
