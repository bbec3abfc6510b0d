// The page bridge in a real browser against the running program: pages
// connect, commands answer, back-end events reach listeners, a channel
// delivers its messages in order, and sockets that are not the page's own
// are refused.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openWindowPage, startHarness, upgradeStatus } from './harness.mjs';

describe('page bridge in Chromium', { timeout: 120_000 }, () => {
  let harness;
  let home;

  before(async () => {
    harness = await startHarness();
    home = await openWindowPage(harness, harness.homeUrl);
  });

  after(async () => {
    await harness?.stop();
  });

  // Runs in the page through the primitives the shared bridge module hangs
  // on the bridge object.
  const inHome = (fn, arg) => home.page.evaluate(fn, arg);

  it('serves the page with its security policy and connects its bridge', async () => {
    assert.equal(home.response.status(), 200);
    assert.match(home.response.headers()['content-security-policy'] ?? '', /script-src 'self'/);
    assert.equal(await inHome(() => typeof window.__BRIVA_BRIDGE__?.invoke), 'function');
    await eventually(async () => (await harness.windowState('home'))?.page_connected === true, { what: 'the home page to connect' });
    assert.deepEqual(home.problems, []);
  });

  it('answers a named command', async () => {
    assert.equal(await inHome(() => window.__BRIVA_BRIDGE__.primitives.invoke('get_app_version')), '0.1.620');
  });

  it('rejects an unknown command with its name', async () => {
    const error = await inHome(() => window.__BRIVA_BRIDGE__.primitives.invoke('no_such_command').then(() => 'resolved', (e) => e));
    assert.equal(error, 'Command no_such_command not found');
  });

  it('delivers events from the back end to listeners, with their records', async () => {
    await inHome(async () => {
      const { listen } = window.__BRIVA_BRIDGE__.primitives;
      window.__heard = [];
      window.__unlistenPing = await listen('test-ping', (event) => window.__heard.push(event));
      await listen('test-ping', (event) => window.__heard.push({ ...event, only: 'main' }), 'main');
    });
    await harness.control('/emit', { event: 'test-ping', payload: { n: 1 } });
    await harness.control('/emit', { target: 'home', event: 'test-ping', payload: { n: 2 } });
    await harness.control('/emit', { event: 'not-listened', payload: 0 });
    const heard = await eventually(
      async () => {
        const got = await inHome(() => window.__heard);
        return got.length >= 3 ? got : null;
      },
      { what: 'the events' },
    );
    const all = heard.filter((event) => event.only === undefined);
    assert.deepEqual(
      all.map((event) => [event.event, event.payload]),
      [
        ['test-ping', { n: 1 }],
        ['test-ping', { n: 2 }],
      ],
    );
    assert.equal(typeof all[0].id, 'number');
    // The listener for window `main` heard the event sent to all, not the one sent to home.
    assert.deepEqual(
      heard.filter((event) => event.only === 'main').map((event) => event.payload),
      [{ n: 1 }],
    );

    await inHome(() => window.__unlistenPing());
    await harness.control('/emit', { event: 'test-ping', payload: { n: 3 } });
    await eventually(async () => (await inHome(() => window.__heard.length)) >= 4, { what: 'the last event' });
    assert.deepEqual(
      (await inHome(() => window.__heard)).slice(3).map((event) => [event.only, event.payload]),
      [['main', { n: 3 }]],
    );
  });

  it('carries an event a page sends to the listeners of every window', async () => {
    // A person sees the overlay only in a meeting, and there is none here:
    // it is shown as the desktop would show it and opened from the address
    // the program prints.
    const overlay = await openWindowPage(harness, await harness.showWindow('main'));
    try {
      await overlay.page.evaluate(async () => {
        window.__heard = [];
        await window.__BRIVA_BRIDGE__.primitives.listen('profiles:changed', (event) => window.__heard.push(event));
      });
      await inHome(() => window.__BRIVA_BRIDGE__.primitives.emit('profiles:changed'));
      const heard = await eventually(
        async () => {
          const got = await overlay.page.evaluate(() => window.__heard);
          return got.length > 0 ? got : null;
        },
        { what: 'the overlay to hear the event' },
      );
      assert.equal(heard.length, 1);
      assert.equal(heard[0].event, 'profiles:changed');
      // Sent without a payload, received without one.
      assert.equal('payload' in heard[0], false);
    } finally {
      await overlay.context.close();
    }
  });

  it('delivers a coach-style channel in order and then closes it', async () => {
    const reference = await inHome(() => {
      const { Channel } = window.__BRIVA_BRIDGE__.primitives;
      window.__answer = [];
      window.__channel = new Channel((message) => window.__answer.push(message));
      return JSON.parse(JSON.stringify({ onEvent: window.__channel })).onEvent;
    });
    assert.match(reference, /^__CHANNEL__:\d+$/);
    const messages = [
      { kind: 'chunk', text: 'Hel' },
      { kind: 'chunk', text: 'lo' },
      { kind: 'chunk', text: ', world' },
      { kind: 'done' },
    ];
    await harness.control('/channel', { window: 'home', channel: reference, messages });
    await eventually(async () => inHome(() => window.__channel.closed), { what: 'the channel to close' });
    assert.deepEqual(await inHome(() => window.__answer), messages);
  });

  it('refuses bridge sockets without the window token or from a foreign origin', async () => {
    const bridgeUrl = new URL('__bridge', harness.homeUrl).href;
    const token = new URL(harness.homeUrl).pathname.split('/')[2];
    const own = { Origin: harness.origin };
    assert.equal(await upgradeStatus(bridgeUrl, own), 101);
    assert.notEqual(await upgradeStatus(`${harness.origin}/__bridge`, own), 101);
    assert.notEqual(await upgradeStatus(bridgeUrl.replace(token, '0'.repeat(token.length)), own), 101);
    assert.notEqual(await upgradeStatus(bridgeUrl, { Origin: 'http://evil.example' }), 101);
    assert.notEqual(await upgradeStatus(bridgeUrl, {}), 101);

    // A page of another origin in the same browser cannot open the socket either.
    const stranger = await harness.browser.newContext();
    try {
      const page = await stranger.newPage();
      await page.goto('about:blank');
      const outcome = await page.evaluate(
        (url) =>
          new Promise((resolve) => {
            const socket = new WebSocket(url);
            socket.onopen = () => resolve('open');
            socket.onclose = () => resolve('closed');
          }),
        bridgeUrl,
      );
      assert.equal(outcome, 'closed');
    } finally {
      await stranger.close();
    }
  });
});
