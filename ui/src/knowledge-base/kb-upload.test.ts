// The card's sentences: the batch summary, one failure's entry and sizes
// in the UI locale; and the upload of a batch, one file after another.
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeProgram, removeFakeProgram } from '../account/testing';
import { KbExtractError } from './extract-errors';
import { failureEntry, failureText, formatKbSize, uploadFilesSequentially, uploadSummaryText } from './kb-upload';

const t = (text: string) => text;

describe('uploadSummaryText', () => {
  it('counts the uploaded files and lists at most three failures', () => {
    expect(uploadSummaryText(3, [], t, 'ru')).toBe('');
    expect(uploadSummaryText(3, ['b.pdf: Не удалось прочитать файл'], t, 'ru')).toBe('Загружено 2 из 3. Не получилось: b.pdf: Не удалось прочитать файл');
    const five = ['a: x', 'b: x', 'c: x', 'd: x', 'e: x'];
    expect(uploadSummaryText(5, five, t, 'ru')).toBe('Загружено 0 из 5. Не получилось: a: x; b: x; c: x и ещё 2 файлов');
    expect(uploadSummaryText(1, ['only.txt: Не удалось прочитать файл'], t, 'ru')).toBe('only.txt: Не удалось прочитать файл');
  });

  it('words each failure once, with the name only when the text lacks it', () => {
    expect(failureText(new KbExtractError('scan_pdf_empty'), t)).toBe('Не удалось извлечь текст: похоже, это отсканированный PDF без текстового слоя');
    expect(failureText(new KbExtractError('corrupt', 'Invalid DOCX archive'), t)).toBe('Не удалось прочитать файл');
    expect(failureText(new KbExtractError('unsupported_type'), t)).toBe('Не удалось прочитать файл');
    expect(failureText('HTTP 500: oops', t)).toBe('Не удалось выполнить действие. Повторите попытку.');
    expect(failureEntry('a.txt', 'Не удалось прочитать файл')).toBe('a.txt: Не удалось прочитать файл');
    expect(failureEntry('a.txt', 'Файл «a.txt» больше 200 МБ')).toBe('Файл «a.txt» больше 200 МБ');
  });
});

describe('formatKbSize', () => {
  it('shows kilobytes, a floor of one, and megabytes with one decimal', () => {
    const sizes = [0, 500, 1_536, 1_572_864].map((bytes) => formatKbSize(bytes, 'en'));
    expect(sizes).toEqual(['0 kB', '< 1 kB', '2 kB', '1.5 MB']);
    expect(formatKbSize(1_572_864, 'ru')).toBe(new Intl.NumberFormat('ru', { style: 'unit', unit: 'megabyte', minimumFractionDigits: 1 }).format(1.5));
    expect(formatKbSize(1_572_864, 'ru')).toContain('1,5');
  });
});

describe('uploadFilesSequentially', () => {
  afterEach(removeFakeProgram);

  it('sends each readable file as text and goes on after a failure', async () => {
    const program = installFakeProgram();
    program.on('meetings_api_request', () => ({ doc_id: 'd' }));
    const files = [new File(['первый'], 'a.txt'), new File([' '], 'b.txt'), new File(['# третий'], 'c.MD')];
    const progress: string[] = [];
    const outcome = await uploadFilesSequentially(files, 'p-1', t, (position, file) => progress.push(`${position}:${file.name}`));
    expect(outcome).toEqual({ uploaded: 2, failures: ['b.txt: Не удалось извлечь текст: похоже, это отсканированный PDF без текстового слоя'] });
    expect(progress).toEqual(['1:a.txt', '2:b.txt', '3:c.MD']);
    expect(program.argsOf('meetings_api_request')).toEqual([
      { method: 'POST', path: '/api/kb/upload-text', body: { profile_id: 'p-1', doc_name: 'a.txt', text: 'первый', original_bytes: 12 } },
      { method: 'POST', path: '/api/kb/upload-text', body: { profile_id: 'p-1', doc_name: 'c.MD', text: '# третий', original_bytes: 14 } },
    ]);
  });
});
