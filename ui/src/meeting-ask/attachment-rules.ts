// Which picked files a question may carry, how their sizes read, and which
// chosen file a refusal of the backend names.

export const ATTACHMENT_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'pdf', 'docx', 'txt', 'md', 'csv'];
export const MAX_ATTACHMENT_BYTES = 20 * 1_048_576;
export const MAX_ATTACHMENTS = 5;
export const MAX_ATTACHMENTS_TOTAL_BYTES = 50 * 1_048_576;

export const UNSUPPORTED_FORMAT = 'неподдерживаемый формат';
export const FILE_TOO_LARGE = 'файл больше 20 МБ';
export const TOO_MANY_FILES = 'Можно прикрепить не больше 5 файлов';
export const TOTAL_TOO_LARGE = 'Общий размер вложений больше 50 МБ';

export interface PickedFile {
  name: string;
  size: number;
}

export interface PickNotice {
  // A text to translate; with a file name it reads "{name}: {text}".
  text: string;
  fileName?: string;
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// Tests every picked file in order against what is already chosen: the
// files to add and the notices to show.
export function pickAttachments<F extends PickedFile>(chosen: readonly PickedFile[], picked: readonly F[]): { added: F[]; notices: PickNotice[] } {
  const added: F[] = [];
  const notices: PickNotice[] = [];
  let count = chosen.length;
  let total = chosen.reduce((sum, file) => sum + file.size, 0);
  for (const file of picked) {
    if (!ATTACHMENT_EXTENSIONS.includes(extensionOf(file.name))) {
      notices.push({ text: UNSUPPORTED_FORMAT, fileName: file.name });
      continue;
    }
    if (file.size > MAX_ATTACHMENT_BYTES) {
      notices.push({ text: FILE_TOO_LARGE, fileName: file.name });
      continue;
    }
    if (count >= MAX_ATTACHMENTS) {
      notices.push({ text: TOO_MANY_FILES });
      break;
    }
    if (total + file.size > MAX_ATTACHMENTS_TOTAL_BYTES) {
      notices.push({ text: TOTAL_TOO_LARGE });
      continue;
    }
    added.push(file);
    count += 1;
    total += file.size;
  }
  return { added, notices };
}

const KIB = 1024;
const MIB = 1_048_576;

// Bytes below a kilobyte, whole kilobytes (rounded up) below a megabyte,
// then megabytes with one decimal below ten.
export function formatAttachmentSize(bytes: number, locale: string): string {
  const unit = (value: number, name: string, digits = 0) =>
    new Intl.NumberFormat(locale, {
      style: 'unit',
      unit: name,
      unitDisplay: 'short',
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
    }).format(value);
  if (bytes < KIB) return unit(bytes, 'byte');
  if (bytes < MIB) return unit(Math.ceil(bytes / KIB), 'kilobyte');
  const megabytes = bytes / MIB;
  return megabytes < 10 ? unit(megabytes, 'megabyte', 1) : unit(megabytes, 'megabyte');
}

const HTTP_JSON = /^HTTP \d+:\s*(\{[\s\S]*\})\s*$/;

// The file a refusal names in `detail.attachment`, if any.
export function refusedAttachmentName(errorText: string): string | undefined {
  const match = HTTP_JSON.exec(errorText.trim());
  if (match === null) return undefined;
  try {
    const body: unknown = JSON.parse(match[1] ?? '');
    const detail = (body as { detail?: unknown })?.detail;
    const attachment = typeof detail === 'object' && detail !== null ? (detail as { attachment?: unknown }).attachment : undefined;
    if (typeof attachment === 'string' && attachment.trim() !== '') return attachment;
    if (typeof attachment === 'object' && attachment !== null) {
      const name = (attachment as { name?: unknown; file_name?: unknown }).file_name ?? (attachment as { name?: unknown }).name;
      if (typeof name === 'string' && name.trim() !== '') return name;
    }
  } catch {
    // not a JSON body: no file named
  }
  return undefined;
}
