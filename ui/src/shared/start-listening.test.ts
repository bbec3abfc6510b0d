import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../settings/testing/fake-bridge';
import type { UnlistenFn } from './bridge';
import { startListening } from './start-listening';

// A source whose registration answers when the test says so.
function source() {
  let deliver: (payload: number) => void = () => {};
  const registration = deferred<UnlistenFn>();
  const release = vi.fn();
  return {
    subscribe: (handler: (payload: number) => void) => {
      deliver = handler;
      return registration.promise;
    },
    send: (payload: number) => deliver(payload),
    answer: () => registration.resolve(release),
    refuse: (error: unknown) => registration.reject(error),
    release,
  };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('listening for an effect', () => {
  it('hands events over until stopped, then releases the listener and drops what still comes', async () => {
    const events = source();
    const heard: number[] = [];
    const stop = startListening(events.subscribe, (payload) => heard.push(payload), () => {});
    events.answer();
    await settled();
    events.send(1);
    stop();
    events.send(2);
    expect(heard).toEqual([1]);
    expect(events.release).toHaveBeenCalledTimes(1);
  });

  it('drops events after a stop that came before the registration answered, and releases it once it does', async () => {
    const events = source();
    const heard: number[] = [];
    const stop = startListening(events.subscribe, (payload) => heard.push(payload), () => {});
    stop();
    events.send(1);
    expect(events.release).not.toHaveBeenCalled();
    events.answer();
    await settled();
    expect(heard).toEqual([]);
    expect(events.release).toHaveBeenCalledTimes(1);
  });

  it('reports a refused registration, and a later stop is harmless', async () => {
    const events = source();
    const failures: unknown[] = [];
    const stop = startListening(events.subscribe, () => {}, (error) => failures.push(error));
    events.refuse('Command plugin:event|listen not allowed by ACL');
    await settled();
    expect(failures).toEqual(['Command plugin:event|listen not allowed by ACL']);
    expect(() => stop()).not.toThrow();
  });
});
