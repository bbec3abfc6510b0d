// The card's size rule at its edge: a file of exactly 200 MiB is read and
// sent; one byte more refuses the whole pick before anything is sent.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeProgram, removeFakeProgram, type FakeProgram } from '../account/testing';
import { acting, mountStrict, waitFor } from '../home/testing/render';
import { LocalizationProvider } from '../shared/LocalizationProvider';
import { MAX_KB_FILE_BYTES } from './extract-errors';
import { KnowledgeBaseCard } from './KnowledgeBaseCard';

let program: FakeProgram;
let unmount: (() => Promise<void>) | undefined;

beforeEach(() => {
  program = installFakeProgram();
  program.on('kb_list', () => ({ docs: [] }));
  program.on('meetings_api_request', () => ({ doc_id: 'd-1' }));
});

afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  removeFakeProgram();
  vi.restoreAllMocks();
  // The next card waits for its own catalogue.
  document.documentElement.lang = '';
});

// A picked file of the given size whose content is a short text.
function sized(name: string, size: number, text: string): File {
  const file = new File([text], name);
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

async function pick(files: File[]): Promise<void> {
  const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  await acting(() => input.dispatchEvent(new Event('change', { bubbles: true })));
}

describe('KnowledgeBaseCard upload size', () => {
  beforeEach(async () => {
    const view = await mountStrict(
      <LocalizationProvider forcedLocale="ru">
        <KnowledgeBaseCard profileId="p-1" />
      </LocalizationProvider>,
    );
    unmount = view.unmount;
    await waitFor(() => document.documentElement.lang === 'ru' && document.body.textContent?.includes('Пока пусто'), 'the empty list in Russian');
  });

  it('sends a file of exactly 209,715,200 bytes', async () => {
    await pick([sized('largest.txt', MAX_KB_FILE_BYTES, 'весь текст')]);
    await waitFor(() => program.argsOf('meetings_api_request').length === 1, 'the upload');
    expect(program.argsOf('meetings_api_request')[0]).toEqual({
      method: 'POST',
      path: '/api/kb/upload-text',
      body: { profile_id: 'p-1', doc_name: 'largest.txt', text: 'весь текст', original_bytes: MAX_KB_FILE_BYTES },
    });
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it('refuses the whole pick when one file is a byte larger', async () => {
    await pick([sized('small.txt', 10, 'малый'), sized('huge.txt', MAX_KB_FILE_BYTES + 1, 'большой')]);
    const alert = await waitFor(() => document.querySelector('[role="alert"]'), 'the refusal');
    expect(alert.textContent).toMatch(/^Файл «huge\.txt» больше 200[\s,.]0 МБ\. Уменьшите или разделите файл\.$/);
    expect(program.argsOf('meetings_api_request')).toEqual([]);
  });
});
