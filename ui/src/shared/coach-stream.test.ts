import { afterEach, describe, expect, it } from 'vitest';
import { runCallback } from './bridge/callbacks';
import { coachStream, CoachStreamError } from './coach-stream';

type Raw = { index: number; message: unknown } | { index: number; end: true };

// A stand-in program: coach_stream sends the given raw channel messages
// (in the order given) and then settles the call.
function program(raw: Raw[], outcome: { reject?: string } = {}) {
  const commands: Array<{ cmd: string; payload: Record<string, unknown> }> = [];
  window.__BRIVA_BRIDGE__ = {
    invoke: (cmd: string, payload: Record<string, unknown>) => {
      commands.push({ cmd, payload });
      if (cmd !== 'coach_stream') return Promise.resolve(null);
      const channel = Number(String(JSON.parse(JSON.stringify(payload.onEvent))).split(':')[1]);
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          for (const message of raw) runCallback(channel, message);
          if (outcome.reject !== undefined) reject(outcome.reject);
          else resolve(null);
        }, 0);
      });
    },
  };
  return commands;
}

async function collect(stream: AsyncGenerator<string>): Promise<{ texts: string[]; error?: unknown }> {
  const texts: string[] = [];
  try {
    for await (const text of stream) texts.push(text);
    return { texts };
  } catch (error) {
    return { texts, error };
  }
}

const args = { clientRequestId: 'req-1', button: 'help' };

describe('coachStream', () => {
  afterEach(() => {
    delete window.__BRIVA_BRIDGE__;
  });

  it('yields the chunks in order however they arrive', async () => {
    const commands = program([
      { index: 1, message: { kind: 'chunk', text: 'lo, ' } },
      { index: 0, message: { kind: 'chunk', text: 'Hel' } },
      { index: 3, end: true },
      { index: 2, message: { kind: 'done' } },
    ]);
    expect(await collect(coachStream(args))).toEqual({ texts: ['Hel', 'lo, '] });
    expect(commands[0]?.cmd).toBe('coach_stream');
    expect(commands[0]?.payload.clientRequestId).toBe('req-1');
  });

  it('fails with the code the channel gave', async () => {
    program([
      { index: 0, message: { kind: 'chunk', text: 'a' } },
      { index: 1, message: { kind: 'error', code: 'coach_rate_limited' } },
    ], { reject: 'stream broke' });
    const { texts, error } = await collect(coachStream(args));
    expect(texts).toEqual(['a']);
    expect(error).toBeInstanceOf(CoachStreamError);
    expect((error as CoachStreamError).code).toBe('coach_rate_limited');
  });

  it('takes the call failure as the code when the channel gave none, but not a cancellation', async () => {
    program([], { reject: 'HTTP 500: {}' });
    expect((await collect(coachStream(args))).error).toMatchObject({ code: 'HTTP 500: {}' });
    program([], { reject: 'coach_cancelled' });
    expect(await collect(coachStream(args))).toEqual({ texts: [] });
  });

  it('asks the program to cancel when aborted', async () => {
    const commands = program([{ index: 0, message: { kind: 'chunk', text: 'a' } }]);
    const abort = new AbortController();
    const stream = coachStream(args, abort.signal);
    const first = await stream.next();
    expect(first.value).toBe('a');
    abort.abort();
    expect((await stream.next()).done).toBe(true);
    expect(commands.map((c) => c.cmd)).toEqual(['coach_stream', 'cancel_coach_stream']);
    expect(commands[1]?.payload).toEqual({ clientRequestId: 'req-1' });
  });
});
