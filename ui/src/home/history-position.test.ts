import { describe, expect, it } from 'vitest';
import { canGoBack, canGoForward, FIRST_PAGE, nextHistoryPosition, type HistoryPosition } from './history-position';

type Step = [action: 'PUSH' | 'REPLACE' | 'POP', index: number, back: boolean, forward: boolean];

function walk(steps: Step[]) {
  let position: HistoryPosition = FIRST_PAGE;
  return steps.map(([action, index]) => {
    position = nextHistoryPosition(position, index, action);
    return [action, index, canGoBack(position), canGoForward(position)];
  });
}

describe('Back and Forward', () => {
  it.each<[string, Step[]]>([
    ['the first page of the session', [['POP', 0, false, false]]],
    [
      'back once, then forward until a new page is opened',
      [
        ['PUSH', 1, true, false],
        ['PUSH', 2, true, false],
        ['POP', 1, true, true],
        ['POP', 0, false, true],
        ['POP', 1, true, true],
        ['PUSH', 2, true, false],
      ],
    ],
    [
      'a replace drops the entries ahead',
      [
        ['PUSH', 1, true, false],
        ['PUSH', 2, true, false],
        ['POP', 1, true, true],
        ['REPLACE', 1, true, false],
      ],
    ],
    [
      'a jump ahead (a page reloaded further on) raises the bound',
      [
        ['POP', 3, true, false],
        ['POP', 1, true, true],
      ],
    ],
  ])('%s', (_case, steps) => {
    expect(walk(steps)).toEqual(steps);
  });
});
