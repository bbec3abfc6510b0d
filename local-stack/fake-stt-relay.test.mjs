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

  it('saves the final words into the transcript of the meeting', async () => {
    await fetch(url(`/__control/meetings/${MEETING}`), { method: 'POST', body: JSON.stringify({ status: 'active' }) });
    await control('POST', 'script', { channel: 'K', words: ['alpha', 'beta'] });
    const { ws, until } = await open(relayQuery('K'));
    await until((f) => f.type === 'ready');
    ws.send(audioMessage(2000, pcm(600, 3000)));
    ws.send(audioMessage(2600, pcm(600, 0)));
    await until((f) => f.type === 'soniox' && f.tokens.some((t) => t.text === '<end>'));
    ws.close();
    const page = await (await fetch(url(`/api/meetings/${MEETING}/transcript/page`))).json();
    const stream = ATTEMPT.replaceAll('-', '');
    assert.deepEqual(
      page.lines.map((line) => [line.channel, line.text, line.recording_ms, line.stream_id, line.source_event_ids]),
      [['K', 'alpha beta', 2000, stream, [`${stream}:0`, `${stream}:1`]]],
    );
  });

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

  it('answers attempts: open while the socket lives, then a truthful receipt with snapshot pages', async () => {
    await control('POST', 'script', { channel: 'M', words: ['one', 'two', 'three'], lag_ms: 0, produce: true, readiness: 'ready' });
    const attempt = '7a1d2e3f-4a5b-4c6d-8e7f-0011223344aa';
    const getJson = async (path) => {
      const res = await fetch(url(path));
      return { status: res.status, text: await res.text() };
    };
    const { ws, frames, until } = await open(relayQuery('M').replace(ATTEMPT, attempt));
    await until((f) => f.type === 'ready');
    assert.equal(JSON.parse((await getJson(`/api/stt/attempts/${attempt}`)).text).state, 'open');
    ws.send(audioMessage(0, pcm(900, 3000)));
    ws.send(audioMessage(900, pcm(600, 0)));
    await until((f) => f.type === 'soniox' && f.tokens.some((t) => t.text === '<end>'));
    ws.send('InputAudioEnd');
    const finished = await until((f) => f.type === 'finished');
    const receipt = JSON.parse((await getJson(`/api/stt/attempts/${attempt}`)).text);
    assert.deepEqual(receipt, finished.attempt_receipt);
    assert.equal(receipt.state, 'complete_with_results');
    assert.equal(receipt.received_audio_ms, 1500);

    // Pages of two tokens: the objects exactly as the live frame carried them.
    await control('POST', 'attempt', { attempt_id: attempt, page_size: 2 });
    const first = await getJson(`/api/stt/attempts/${attempt}?include_snapshot=true&after_token_id=0`);
    const second = await getJson(`/api/stt/attempts/${attempt}?include_snapshot=true&after_token_id=2`);
    assert.equal(JSON.parse(first.text).next_token_id, 2);
    assert.equal(JSON.parse(second.text).next_token_id, undefined);
    const liveFinal = frames.find((f) => f.type === 'soniox' && f.tokens.some((t) => t.text === '<end>'));
    const liveTokens = liveFinal.tokens.filter((t) => t.text !== '<end>').map((t) => JSON.stringify(t));
    for (const token of liveTokens.slice(0, 2)) assert.ok(first.text.includes(token), token);
    assert.ok(second.text.includes(liveTokens[2]));
    const meeting = await fetch(url(`/__control/meetings/${MEETING}`)).then((r) => r.json());
    assert.ok(meeting.closed_stream_ids.includes(attempt.replaceAll('-', '')));
    ws.close();
  });

  it('a killed socket completes its attempt; scripted open polls, errors, resets and timed refusals', async () => {
    await control('POST', 'script', { channel: 'K', produce: false, readiness: 'ready' });
    const attempt = '7a1d2e3f-4a5b-4c6d-8e7f-0011223344bb';
    const { ws, until } = await open(relayQuery('K').replace(ATTEMPT, attempt));
    await until((f) => f.type === 'ready');
    ws.send(audioMessage(0, pcm(200, 3000)));
    await until((f) => f.type === 'soniox');
    await control('POST', 'error', { channel: 'K', error_type: 'internal_error', persisted: true });
    const error = await until((f) => f.type === 'error');
    assert.equal(error.attempt_receipt.state, 'partial_aborted');
    assert.equal(error.attempt_receipt.content_cleared_at, null);
    await control('POST', 'attempt', { attempt_id: attempt, open_polls: 1 });
    const closed = once(ws, 'close');
    await control('POST', 'kill', { channel: 'K' });
    await closed;
    const ask = () => fetch(url(`/api/stt/attempts/${attempt}`)).then((r) => r.json());
    assert.equal((await ask()).state, 'open');
    assert.deepEqual(await ask(), {
      protocol: 'capture-attempt-v1',
      attempt_id: attempt,
      state: 'complete_empty',
      saved_tokens: 0,
      received_audio_ms: 200,
      content_cleared_at: null,
    });

    const reset = await open(relayQuery('K').replace(ATTEMPT, '7a1d2e3f-4a5b-4c6d-8e7f-0011223344cc'));
    await reset.until((f) => f.type === 'ready');
    await control('POST', 'reset', { channel: 'K', after_binary: 2 });
    const resetClosed = once(reset.ws, 'close');
    reset.ws.send(audioMessage(0, pcm(100, 0)));
    reset.ws.send(audioMessage(100, pcm(100, 0)));
    const [code] = await resetClosed;
    assert.equal(code, 1006);

    await control('POST', 'refuse', { status: 503, for_ms: 300 });
    const refused = new WebSocket(wsUrl(relayQuery('M')));
    assert.equal((await once(refused, 'unexpected-response'))[1].statusCode, 503);
    await new Promise((resolve) => setTimeout(resolve, 350));
    const again = await open(relayQuery('M'));
    again.ws.close();
  });

  it('takes usage reports with the four keys', async () => {
    const post = (body) => fetch(url('/api/usage'), { method: 'POST', body: JSON.stringify(body) }).then((r) => r.status);
    assert.equal(await post({ seconds: 1.5, speaker: 'M', ts_ms: 1, usd: 0.00005 }), 204);
    assert.equal(await post({ seconds: 1.5, speaker: 'M' }), 400);
  });
});
