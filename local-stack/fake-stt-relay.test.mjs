// The fake backend's speech-to-text relay: the strict query, readiness
// variants, the scripted provider and the control routes.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { describe, it } from 'node:test';

import WebSocket from 'ws';

import { parseRelayQuery } from './fake-stt-relay.mjs';
import { peerUnderTest } from './peer-under-test.mjs';

const MEETING = '0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c';
const ATTEMPT = '5c1d2e3f-4a5b-4c6d-8e7f-001122334455';
const GENERATION = '9f2a0000-1111-4222-8333-444455556666';

function relayQuery(speaker = 'M', extra = '') {
  const diar = speaker === 'K' ? '&diarization=macos-v1&diarization_context=continuous-v1' : '';
  return `speaker=${speaker}&meeting_id=${MEETING}&languages=ru,en${diar}&timeline=capture-v2&attempt_id=${ATTEMPT}&capture_generation=${GENERATION}${extra}`;
}

// 16-bit PCM of `ms` milliseconds at a constant sample value.
function pcm(ms, value) {
  const bytes = Buffer.alloc(ms * 32);
  for (let i = 0; i < bytes.length; i += 2) bytes.writeInt16LE(value, i);
  return bytes;
}
function audioMessage(offsetMs, body) {
  const header = Buffer.alloc(8);
  header.writeBigUInt64LE(BigInt(offsetMs));
  return Buffer.concat([header, body]);
}

describe('fake stt relay query', () => {
  it('accepts the client query and refuses anything else', () => {
    assert.equal(parseRelayQuery(relayQuery('M')).query.speaker, 'M');
    assert.equal(parseRelayQuery(relayQuery('K', `&replay_of=${ATTEMPT}`)).query.replay_of, ATTEMPT);
    const refused = [
      relayQuery('M', '&speaker=K'),
      relayQuery('M', '&extra=1'),
      relayQuery('M').replace('languages=ru,en', 'languages=en%26speaker%3DK'),
      relayQuery('K').replace('&diarization=macos-v1', ''),
      relayQuery('M').replace('speaker=M', 'speaker=M&diarization=macos-v1'),
      relayQuery('M').replace(ATTEMPT, ATTEMPT.toUpperCase()),
      relayQuery('M').replace('capture-v2', 'capture-v1'),
      relayQuery('M').replace(`&capture_generation=${GENERATION}`, ''),
      '',
    ];
    for (const query of refused) assert.ok(parseRelayQuery(query).error, query);
  });
});

describe('fake stt relay', { timeout: 20000 }, () => {
  const { url } = peerUnderTest();
  const wsUrl = (query) => `${url('/api/stt').replace('http://', 'ws://')}?${query}`;
  const control = async (method, route, body) => {
    const res = await fetch(url(`/__control/stt/${route}`), { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: res.status, body: await res.json() };
  };
  // Opens a stream and collects its text frames.
  async function open(query, headers = {}) {
    const ws = new WebSocket(wsUrl(query), { headers });
    const frames = [];
    const waiters = [];
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      frames.push(JSON.parse(data.toString('utf8')));
      for (const waiter of waiters.splice(0)) waiter();
    });
    await once(ws, 'open');
    const until = async (test) => {
      while (!frames.some(test)) await new Promise((resolve) => waiters.push(resolve));
      return frames.find(test);
    };
    return { ws, frames, until };
  }

  it('records the upgrade headers and refuses a bad query with 400', async () => {
    const { ws, until } = await open(relayQuery('K'), { Authorization: 'Bearer abc', 'X-App-Secret': 's3' });
    const ready = await until((f) => f.type === 'ready');
    assert.deepEqual(ready, { type: 'ready', timeline: 'capture-v2', attempt_protocol: 'capture-attempt-v1', attempt_id: ATTEMPT });
    ws.close();
    const sessions = (await control('GET', 'sessions')).body;
    assert.equal(sessions[0].headers.authorization, 'Bearer abc');
    assert.equal(sessions[0].headers['x-app-secret'], 's3');
    assert.equal(sessions[0].channel, 'K');

    const bad = new WebSocket(wsUrl(relayQuery('M', '&speaker=K')));
    const [, response] = await once(bad, 'unexpected-response');
    assert.equal(response.statusCode, 400);
  });

  it('turns audio into words, finals them after silence and answers the end of input', async () => {
    assert.equal((await control('POST', 'script', { channel: 'M', words: ['alpha', 'beta'] })).status, 200);
    const { ws, frames, until } = await open(relayQuery('M'));
    await until((f) => f.type === 'ready');
    ws.send(audioMessage(1000, pcm(300, 3000)));
    const draft = await until((f) => f.type === 'soniox' && f.tokens.length > 0);
    assert.equal(draft.tokens[0].text, 'alpha');
    assert.equal(draft.tokens[0].is_final, false);
    assert.equal(draft.tokens[0].event_id, undefined);
    assert.equal(draft.stream_id, ATTEMPT.replaceAll('-', ''));
    assert.ok(Object.hasOwn(draft, 'content_cleared_at'));
    ws.send(audioMessage(1300, pcm(300, 3000)));
    ws.send(audioMessage(1600, pcm(600, 0)));
    const final = await until((f) => f.type === 'soniox' && f.tokens.some((t) => t.text === '<end>'));
    assert.deepEqual(final.tokens.map((t) => t.event_id), [`${ATTEMPT.replaceAll('-', '')}:0`, `${ATTEMPT.replaceAll('-', '')}:1`, undefined]);
    assert.deepEqual(
      final.tokens.map((t) => [t.text, t.is_final, t.recording_ms, t.segment_id]),
      [
        ['alpha', true, 1000, `${ATTEMPT.replaceAll('-', '')}:0`],
        [' beta', true, 1300, `${ATTEMPT.replaceAll('-', '')}:0`],
        ['<end>', true, undefined, undefined],
      ],
    );
    assert.equal(final.total_audio_proc_ms, 1200);
    ws.send('InputAudioEnd');
    const finished = await until((f) => f.type === 'finished');
    assert.equal(finished.attempt_receipt.state, 'complete_with_results');
    assert.equal(finished.attempt_receipt.saved_tokens, 2);
    assert.equal(finished.attempt_receipt.received_audio_ms, 1200);
    assert.ok(frames.every((f, i) => i === 0 || f.message_seq > (frames[i - 1].message_seq ?? 0)));
    const saved = (await control('GET', `saved?meeting_id=${MEETING}`)).body;
    assert.equal(saved[ATTEMPT].length, 2);
    const session = (await control('GET', 'sessions')).body[0];
    assert.deepEqual(
      session.messages.filter((m) => m.kind === 'binary').map((m) => [m.offset_ms, m.length]),
      [[1000, 9600], [1300, 9600], [1600, 19200]],
    );
    ws.close();
  });

  it('finalize ends with <fin>; a stopped provider sends no words; processing may lag', async () => {
    await control('POST', 'script', { channel: 'M', lag_ms: 100 });
    const { ws, until } = await open(relayQuery('M'));
    await until((f) => f.type === 'ready');
    ws.send(audioMessage(0, pcm(300, 3000)));
    const draft = await until((f) => f.type === 'soniox' && f.tokens.length > 0);
    assert.equal(draft.total_audio_proc_ms, 200);
    ws.send('finalize');
    const fin = await until((f) => f.type === 'soniox' && f.tokens.some((t) => t.text === '<fin>'));
    assert.deepEqual(fin.tokens.map((t) => t.text), ['hello', '<fin>']);
    ws.close();

    await control('POST', 'script', { channel: 'K', produce: false });
    const quiet = await open(relayQuery('K'));
    await quiet.until((f) => f.type === 'ready');
    quiet.ws.send(audioMessage(0, pcm(600, 3000)));
    await quiet.until((f) => f.type === 'soniox');
    assert.ok(quiet.frames.every((f) => f.type !== 'soniox' || f.tokens.length === 0));
    quiet.ws.close();
  });

  it('readiness variants', async () => {
    const cases = [
      ['ready-no-attempt', (f) => f.type === 'ready' && f.attempt_protocol === undefined],
      ['other-attempt', (f) => f.type === 'ready' && f.attempt_id !== ATTEMPT && f.attempt_id.length === 36],
      ['no-timeline', (f) => f.type === 'ready' && f.timeline === undefined],
      ['transcript-first', (f) => f.type === 'soniox' && f.attempt_id === ATTEMPT],
    ];
    for (const [readiness, test] of cases) {
      await control('POST', 'script', { channel: 'M', readiness });
      const { ws, until } = await open(relayQuery('M'));
      await until(test);
      ws.close();
    }
    await control('POST', 'script', { channel: 'M', readiness: { close: { code: 1008, reason: 'stt channel already active' } } });
    const closing = new WebSocket(wsUrl(relayQuery('M')));
    const [code, reason] = await once(closing, 'close');
    assert.equal(code, 1008);
    assert.equal(reason.toString(), 'stt channel already active');
    assert.equal((await control('POST', 'script', { channel: 'M', readiness: 'maybe' })).status, 400);
  });

  it('control routes refuse upgrades, send frames and kill a socket', async () => {
    await control('POST', 'refuse', { status: 403, count: 1 });
    const refused = new WebSocket(wsUrl(relayQuery('M')));
    const [, response] = await once(refused, 'unexpected-response');
    assert.equal(response.statusCode, 403);

    const { ws, until } = await open(relayQuery('M'));
    await until((f) => f.type === 'ready');
    await control('POST', 'send', { channel: 'M', frame: { type: 'persist_error' } });
    await until((f) => f.type === 'persist_error');
    const closed = once(ws, 'close');
    assert.equal((await control('POST', 'kill', { channel: 'M' })).body.attempt_id, ATTEMPT);
    const [code] = await closed;
    assert.equal(code, 1006);
    assert.equal((await control('POST', 'kill', { channel: 'M' })).status, 404);
  });
});
