import { describe, expect, it } from 'vitest';
import { hasCallback, runCallback } from './callbacks';
import { Channel } from './core';

type Raw = { index: number; message: string } | { index: number; end: true };
const msg = (index: number): Raw => ({ index, message: `m${index}` });
const end = (index: number): Raw => ({ index, end: true });

function deliver(arrivals: Raw[]) {
  const seen: string[] = [];
  const channel = new Channel<string>((message) => seen.push(message));
  const closedAfter: boolean[] = [];
  for (const raw of arrivals) {
    runCallback(channel.id, raw);
    closedAfter.push(channel.closed);
  }
  return { seen, channel, closedAfter };
}

describe('Channel', () => {
  it.each([
    ['in order', [msg(0), msg(1), msg(2), end(3)], ['m0', 'm1', 'm2']],
    ['1, 0, 2', [msg(1), msg(0), msg(2), end(3)], ['m0', 'm1', 'm2']],
    ['all backwards', [end(3), msg(2), msg(1), msg(0)], ['m0', 'm1', 'm2']],
    ['end before the last message', [msg(0), msg(1), end(3), msg(2)], ['m0', 'm1', 'm2']],
    ['zero messages', [end(0)], []],
  ])('hands messages over in index order: %s', (_name, arrivals, expected) => {
    const { seen, channel, closedAfter } = deliver(arrivals);
    expect(seen).toEqual(expected);
    expect(channel.closed).toBe(true);
    // Closed only with the last arrival, never before every message was handed over.
    expect(closedAfter.slice(0, -1).every((closed) => !closed)).toBe(true);
    expect(hasCallback(channel.id)).toBe(false);
  });

  it('waits for a missing message and ignores repeats', () => {
    const { seen, channel } = deliver([msg(0), msg(0), msg(2), end(3)]);
    expect(seen).toEqual(['m0']);
    expect(channel.closed).toBe(false);
    runCallback(channel.id, msg(1));
    expect(seen).toEqual(['m0', 'm1', 'm2']);
    expect(channel.closed).toBe(true);
  });

  it('keeps delivering after a failing handler', () => {
    const seen: number[] = [];
    const channel = new Channel<number>((n) => {
      seen.push(n);
      if (n === 0) throw new Error('view failed');
    });
    const quiet = console.error;
    console.error = () => {};
    try {
      runCallback(channel.id, { index: 1, message: 1 });
      runCallback(channel.id, { index: 0, message: 0 });
    } finally {
      console.error = quiet;
    }
    expect(seen).toEqual([0, 1]);
  });

  it('travels in arguments as its reference', () => {
    const channel = new Channel();
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
    expect(Number.isInteger(channel.id) && channel.id >= 0 && channel.id <= 0xffffffff).toBe(true);
  });
});
