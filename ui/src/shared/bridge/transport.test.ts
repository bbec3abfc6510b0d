import { describe, expect, it } from 'vitest';
import { registerCallback, unregisterCallback } from './callbacks';
import { bridgeSocketUrl, servedByShell } from './install';
import { BridgeConnection, DISCONNECTED, type BridgeSocket } from './transport';

class FakeSocket implements BridgeSocket {
  readyState = 0;
  sent: unknown[] = [];
  onopen: BridgeSocket['onopen'] = null;
  onmessage: BridgeSocket['onmessage'] = null;
  onclose: BridgeSocket['onclose'] = null;
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  receive(frame: unknown) {
    this.onmessage?.(new MessageEvent('message', { data: JSON.stringify(frame) }));
  }
  drop() {
    this.readyState = 3;
    this.onclose?.(new CloseEvent('close'));
  }
}

describe('BridgeConnection', () => {
  it('queues calls until the socket opens, then sends them in order', () => {
    const socket = new FakeSocket();
    const bridge = new BridgeConnection(socket);
    void bridge.invoke('get_app_version', {});
    void bridge.invoke('set_mic_muted', { muted: true });
    expect(socket.sent).toEqual([]);
    socket.open();
    void bridge.invoke('get_status', {});
    expect(socket.sent).toEqual([
      { kind: 'invoke', id: 1, cmd: 'get_app_version', payload: {} },
      { kind: 'invoke', id: 2, cmd: 'set_mic_muted', payload: { muted: true } },
      { kind: 'invoke', id: 3, cmd: 'get_status', payload: {} },
    ]);
  });

  it('settles each call with its own reply, value or error text', async () => {
    const socket = new FakeSocket();
    const bridge = new BridgeConnection(socket);
    socket.open();
    const first = bridge.invoke('get_app_version', {});
    const second = bridge.invoke('nope', {});
    const third = bridge.invoke('close_overlay_window', {});
    socket.receive({ kind: 'reply', id: 2, ok: false, error: 'Command nope not found' });
    socket.receive({ kind: 'reply', id: 1, ok: true, value: '0.1.620' });
    socket.receive({ kind: 'reply', id: 3, ok: true });
    await expect(first).resolves.toBe('0.1.620');
    await expect(second).rejects.toBe('Command nope not found');
    await expect(third).resolves.toBeNull();
  });

  it('hands events to the listener handler with the listener record', () => {
    const socket = new FakeSocket();
    new BridgeConnection(socket);
    const records: unknown[] = [];
    const handler = registerCallback((record) => records.push(record));
    socket.receive({ kind: 'event', handler, event: 'capture-status', id: 4, payload: { running: true } });
    socket.receive({ kind: 'event', handler, event: 'profiles:changed', id: 4 });
    socket.receive({ kind: 'event', handler: handler + 1, event: 'x', id: 9, payload: 1 });
    unregisterCallback(handler);
    expect(records).toEqual([
      { event: 'capture-status', id: 4, payload: { running: true } },
      { event: 'profiles:changed', id: 4 },
    ]);
    expect('payload' in (records[1] as object)).toBe(false);
  });

  it('passes channel frames on as raw channel messages', () => {
    const socket = new FakeSocket();
    new BridgeConnection(socket);
    const raw: unknown[] = [];
    const channel = registerCallback((value) => raw.push(value));
    socket.receive({ kind: 'channel', channel, index: 0, message: { kind: 'chunk', text: 'a' } });
    socket.receive({ kind: 'channel', channel, index: 1, end: true });
    unregisterCallback(channel);
    expect(raw).toEqual([{ index: 0, message: { kind: 'chunk', text: 'a' } }, { index: 1, end: true }]);
  });

  it('rejects waiting and later calls once the socket closes', async () => {
    const socket = new FakeSocket();
    const bridge = new BridgeConnection(socket);
    const waiting = bridge.invoke('get_status', {});
    socket.drop();
    await expect(waiting).rejects.toBe(DISCONNECTED);
    await expect(bridge.invoke('get_status', {})).rejects.toBe(DISCONNECTED);
  });

  it('ignores frames it cannot read', () => {
    const socket = new FakeSocket();
    new BridgeConnection(socket);
    expect(() => {
      socket.onmessage?.(new MessageEvent('message', { data: '{not json' }));
      socket.receive(null);
      socket.receive({ kind: 'reply', id: 'x' });
      socket.receive({ kind: 'mystery' });
    }).not.toThrow();
  });
});

describe('bridge placement', () => {
  const token = '0123456789abcdef0123456789abcdef';
  it.each([
    [`http://127.0.0.1:4100/w/${token}/index.html`, true],
    [`http://localhost:4100/w/${token}/home.html`, true],
    [`http://127.0.0.1:4100/w/${token}/`, true],
    ['http://127.0.0.1:5173/index.html', false],
    [`http://127.0.0.1:4100/w/${token.slice(1)}/index.html`, false],
    [`https://127.0.0.1:4100/w/${token}/index.html`, false],
    [`http://example.com/w/${token}/index.html`, false],
  ])('%s is a shell page: %s', (href, expected) => {
    expect(servedByShell(new URL(href))).toBe(expected);
  });

  it('opens the socket beside the page', () => {
    expect(bridgeSocketUrl(`http://127.0.0.1:4100/w/${token}/meeting-prompt.html?theme=dark#x`)).toBe(
      `ws://127.0.0.1:4100/w/${token}/__bridge`,
    );
  });
});
