import { describe, expect, it } from 'vitest';
import { filterPhoneInput, formatDuration, initials } from './format';

describe('formatDuration', () => {
  it.each<[number | null | undefined, string]>([
    [undefined, '00:00'],
    [null, '00:00'],
    [Number.NaN, '00:00'],
    [-5, '00:00'],
    [0, '00:00'],
    [0.4, '00:00'],
    [59.5, '01:00'],
    [754, '12:34'],
    [3599.4, '59:59'],
    [3600, '1:00:00'],
    [36_061, '10:01:01'],
  ])('%s -> %s', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

describe('initials', () => {
  it.each([
    ['Анна Петрова', 'АП'],
    ['ada lovelace byron', 'AL'],
    ['  solo  ', 'S'],
    ['', '?'],
    [null, '?'],
  ])('%s -> %s', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe('filterPhoneInput', () => {
  it.each([
    ['+7 (999) 123-45-67', '+7 (999) 123-45-67'],
    ['  +1 555', '+1 555'],
    ['8a9b0c', '890'],
    ['7+7+7', '777'],
    ['++44 20', '+44 20'],
    ['+', '+'],
    ['+abc', '+'],
    ['abc', ''],
    ['+123456789012345678901234567', '+12345678901234567890123'],
  ])('%s -> %s', (input, expected) => {
    expect(filterPhoneInput(input)).toBe(expected);
  });
});
