// Picked files to the knowledge base, one after another: extracted, sent as
// text, each failure kept as one entry; then the summary the card shows.
import { kbUploadText } from '../shared/commands';
import { userErrorText } from '../shared/errors';
import { extractKbFile } from './extract';
import { KbExtractError, MAX_KB_FILE_BYTES } from './extract-errors';

export const ACTION_FAILED_TEXT = 'Не удалось выполнить действие. Повторите попытку.';
type Translate = (text: string) => string;

export function formatKbSize(bytes: number, locale: string): string {
  const kilobytes = (digits: number) =>
    new Intl.NumberFormat(locale, { style: 'unit', unit: 'kilobyte', unitDisplay: 'short', maximumFractionDigits: digits });
  if (!(bytes > 0)) return kilobytes(0).format(0);
  if (bytes < 1024) return `< ${kilobytes(0).format(1)}`;
  if (bytes < 1_048_576) return kilobytes(0).format(Math.round(bytes / 1024));
  return new Intl.NumberFormat(locale, { style: 'unit', unit: 'megabyte', unitDisplay: 'short', minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(
    bytes / 1_048_576,
  );
}

export function oversizeText(name: string, t: Translate, locale: string): string {
  return `${t('Файл')} «${name}» ${t('больше')} ${formatKbSize(MAX_KB_FILE_BYTES, locale)}. ${t('Уменьшите или разделите файл.')}`;
}

export function failureText(error: unknown, t: Translate): string {
  if (error instanceof KbExtractError) {
    if (error.code === 'file_too_large') return t('Файл слишком большой (максимум 200 МБ)');
    if (error.code === 'scan_pdf_empty') return t('Не удалось извлечь текст: похоже, это отсканированный PDF без текстового слоя');
    if (error.code === 'text_too_long') return t('В файле слишком много текста (поддерживается до ~800 страниц)');
    if (error.code === 'too_many_pages') return t('В PDF слишком много страниц (поддерживается до 10 000)');
    if (error.code === 'timed_out') return t('Файл читается слишком долго: разделите его на части');
    return t('Не удалось прочитать файл');
  }
  return userErrorText(error, ACTION_FAILED_TEXT, t);
}

export function failureEntry(name: string, text: string): string {
  return text.includes(name) ? text : `${name}: ${text}`;
}

export function uploadSummaryText(picked: number, failures: readonly string[], t: Translate, locale: string): string {
  if (failures.length === 0) return '';
  if (picked === 1) return failures[0] ?? '';
  const number = new Intl.NumberFormat(locale);
  const uploaded = picked - failures.length;
  let text = `${t('Загружено')} ${number.format(uploaded)} ${t('из')} ${number.format(picked)}. ${t('Не получилось')}: ${failures.slice(0, 3).join('; ')}`;
  if (failures.length > 3) text += ` ${t('и ещё')} ${number.format(failures.length - 3)} ${t('файлов')}`;
  return text;
}

export function progressText(position: number, count: number, name: string, t: Translate, locale: string): string {
  if (count === 1) return `${t('Загружаю')} «${name}»…`;
  const number = new Intl.NumberFormat(locale);
  return `${t('Загружаю')} ${number.format(position)} ${t('из')} ${number.format(count)}: ${name}`;
}

export interface UploadOutcome {
  uploaded: number;
  failures: string[];
}

// Strictly one file after another; a failed file never stops the others.
export async function uploadFilesSequentially(
  files: readonly File[],
  profileId: string,
  t: Translate,
  onProgress: (position: number, file: File) => void,
): Promise<UploadOutcome> {
  const failures: string[] = [];
  let uploaded = 0;
  for (const [index, file] of files.entries()) {
    onProgress(index + 1, file);
    try {
      const extracted = await extractKbFile(file);
      await kbUploadText({ profileId, docName: extracted.docName, text: extracted.text, originalBytes: extracted.originalBytes });
      uploaded += 1;
    } catch (error) {
      failures.push(failureEntry(file.name, failureText(error, t)));
    }
  }
  return { uploaded, failures };
}
