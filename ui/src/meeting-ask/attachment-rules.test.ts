import { describe, expect, it } from 'vitest';
import { formatAttachmentSize, pickAttachments, refusedAttachmentName } from './attachment-rules';

const MB = 1_048_576;
const file = (name: string, size = 10) => ({ name, size });

describe('picking attachments', () => {
  it('adds five of seven small files and says so once', () => {
    const picked = Array.from({ length: 7 }, (_, n) => file(`f${n}.txt`));
    const { added, notices } = pickAttachments([], picked);
    expect(added.map((f) => f.name)).toEqual(['f0.txt', 'f1.txt', 'f2.txt', 'f3.txt', 'f4.txt']);
    expect(notices).toEqual([{ text: 'Можно прикрепить не больше 5 файлов' }]);
  });

  it('refuses a file of 21 MB by name and still tests the others', () => {
    const { added, notices } = pickAttachments([], [file('big.pdf', 21 * MB), file('notes.MD'), file('photo.exe'), file('ok.csv')]);
    expect(added.map((f) => f.name)).toEqual(['notes.MD', 'ok.csv']);
    expect(notices).toEqual([
      { text: 'файл больше 20 МБ', fileName: 'big.pdf' },
      { text: 'неподдерживаемый формат', fileName: 'photo.exe' },
    ]);
  });

  it('keeps the total at 50 MB, counting the files already chosen', () => {
    const chosen = [file('a.pdf', 20 * MB), file('b.pdf', 20 * MB)];
    const { added, notices } = pickAttachments(chosen, [file('c.pdf', 11 * MB), file('d.pdf', 10 * MB), file('e.png', 1)]);
    expect(added.map((f) => f.name)).toEqual(['d.pdf']);
    expect(notices).toEqual([{ text: 'Общий размер вложений больше 50 МБ' }, { text: 'Общий размер вложений больше 50 МБ' }]);
  });

  it('takes a file of exactly 20 MB and refuses one without an extension', () => {
    const { added, notices } = pickAttachments([], [file('exact.jpeg', 20 * MB), file('README')]);
    expect(added.map((f) => f.name)).toEqual(['exact.jpeg']);
    expect(notices).toEqual([{ text: 'неподдерживаемый формат', fileName: 'README' }]);
  });
});

describe('attachment sizes', () => {
  const nbsp = (text: string) => text.replace(/[\u00a0\u202f]/g, ' ');
  it.each([
    [0, 'en', '0 byte'],
    [1023, 'en', '1,023 byte'],
    [1024, 'en', '1 kB'],
    [1025, 'en', '2 kB'],
    [MB - 1, 'en', '1,024 kB'],
    [MB, 'en', '1.0 MB'],
    [Math.round(9.96 * MB), 'en', '10.0 MB'],
    [10 * MB, 'en', '10 MB'],
    [Math.round(12.7 * MB), 'en', '13 MB'],
    [Math.round(2.5 * MB), 'ru', '2,5 МБ'],
  ])('%d bytes in %s read %j', (bytes, locale, text) => {
    expect(nbsp(formatAttachmentSize(bytes, locale))).toBe(text);
  });
});

describe('the file a refusal names', () => {
  it.each([
    ['HTTP 422: {"detail":{"attachment":"plan.pdf","code":"bad_file"}}', 'plan.pdf'],
    ['HTTP 422: {"detail":{"attachment":{"file_name":"a.png"}}}', 'a.png'],
    ['HTTP 422: {"detail":"bad"}', undefined],
    ['HTTP 422: not json', undefined],
    ['network down', undefined],
  ])('%j', (text, name) => {
    expect(refusedAttachmentName(text)).toBe(name);
  });
});
