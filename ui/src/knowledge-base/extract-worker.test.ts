// The page's side of the extraction worker: the file goes to the worker, the
// text or the failure comes back, the worker ends after every file and when
// the time limit passes; a worker that cannot start leaves the work to the
// page. The worker's side runs here in the same thread.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { extractKbFile, type ExtractionDeps, type ExtractionReply, type ExtractionRequest, type ExtractionWorker } from './extract';
import { KbExtractError } from './extract-errors';
import { handleExtraction } from './extract-text';

type Listener = (event: Event) => void;

// A worker whose messages the test answers, or which runs the real handler.
class FakeWorker implements ExtractionWorker {
  listeners = new Map<string, Listener[]>();
  requests: ExtractionRequest[] = [];
  terminated = false;
  constructor(private readonly onRequest: (worker: FakeWorker, request: ExtractionRequest) => void) {}

  postMessage(message: ExtractionRequest): void {
    this.requests.push(message);
    this.onRequest(this, message);
  }
  terminate(): void {
    this.terminated = true;
  }
  addEventListener(type: string, listener: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  reply(reply: ExtractionReply): void {
    if (this.terminated) return;
    for (const listener of this.listeners.get('message') ?? []) listener(new MessageEvent('message', { data: reply }));
  }
  fail(): void {
    for (const listener of this.listeners.get('error') ?? []) listener(new Event('error', { cancelable: true }));
  }
}

const loopback = () => new FakeWorker((worker, request) => void handleExtraction(request, (reply) => worker.reply(reply)));

function deps(worker: FakeWorker | null, timeLimitMs = 60_000): ExtractionDeps & { started: FakeWorker[] } {
  const started: FakeWorker[] = [];
  return {
    started,
    startWorker: () => {
      if (worker !== null) started.push(worker);
      return worker;
    },
    timeLimitMs,
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

const code = (work: Promise<unknown>) => work.then(
  () => 'read',
  (error: unknown) => (error instanceof KbExtractError ? error.code : String(error)),
);

afterEach(() => {
  vi.useRealTimers();
});

describe('extraction off the page', () => {
  it('hands the file to the worker and ends the worker with the answer', async () => {
    const worker = loopback();
    const setup = deps(worker);
    const file = new File(['  текст файла \n'], 'notes.md');
    const extracted = await extractKbFile(file, setup);
    expect(extracted.text).toBe('текст файла');
    expect(worker.requests).toEqual([{ file, ending: '.md', timeLimitMs: 60_000 }]);
    expect(worker.terminated).toBe(true);
  });

  it('passes on the worker’s failure by its code', async () => {
    const setup = deps(loopback());
    expect(await code(extractKbFile(new File(['not a zip'], 'broken.docx'), setup))).toBe('corrupt');
    const refusing = new FakeWorker((worker) => {
      worker.reply({ kind: 'started' });
      worker.reply({ kind: 'failed', code: 'too_many_pages', message: 'too_many_pages' });
    });
    expect(await code(extractKbFile(new File(['x'], 'many.pdf'), deps(refusing)))).toBe('too_many_pages');
    const odd = new FakeWorker((worker) => worker.reply({ kind: 'failed', code: 'nonsense' as never, message: 'x' }));
    expect(await code(extractKbFile(new File(['x'], 'odd.pdf'), deps(odd)))).toBe('corrupt');
  });

  it('ignores what pdf.js in the worker says to the page', async () => {
    const chatty = new FakeWorker((worker) => {
      worker.reply({ kind: 'started' });
      worker.reply({ sourceName: 'worker', targetName: 'main', action: 'ready', data: null } as never);
      worker.reply(null as never);
      worker.reply({ kind: 'done', text: 'Price list' });
    });
    expect((await extractKbFile(new File(['%PDF'], 'prices.pdf'), deps(chatty))).text).toBe('Price list');
  });

  it('ends a worker that runs past the time limit and says so', async () => {
    vi.useFakeTimers();
    const silent = new FakeWorker((worker) => worker.reply({ kind: 'started' }));
    const outcome = code(extractKbFile(new File(['x'], 'slow.pdf'), deps(silent, 60_000)));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(silent.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('timed_out');
    expect(silent.terminated).toBe(true);
  });

  it('reads on the page when no worker starts or its script never runs', async () => {
    expect((await extractKbFile(new File(['без воркера'], 'a.txt'), deps(null))).text).toBe('без воркера');
    const unloadable = new FakeWorker((worker) => worker.fail());
    expect((await extractKbFile(new File(['без скрипта'], 'b.txt'), deps(unloadable))).text).toBe('без скрипта');
    expect(unloadable.terminated).toBe(true);
  });

  it('fails the file, not the page, when a started worker dies', async () => {
    const dying = new FakeWorker((worker) => {
      worker.reply({ kind: 'started' });
      worker.fail();
    });
    expect(await code(extractKbFile(new File(['x'], 'c.txt'), deps(dying)))).toBe('corrupt');
    expect(dying.terminated).toBe(true);
  });
});
