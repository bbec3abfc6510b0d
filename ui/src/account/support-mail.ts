// A new message to support about the account's deletion, in the user's mail
// program; the home window then steps aside.
import { openExternal } from '../home/external';
import { SUPPORT_MAIL } from './site';

export const SUPPORT_SUBJECT = 'Удаление аккаунта';
// Shown when the mail program could not be asked; {address} is SUPPORT_MAIL.
export const MAIL_FAILED = 'Не удалось открыть почтовое приложение. Напишите на {address}.';

export function supportMailUrl(subject: string, address: string = SUPPORT_MAIL): string {
  return `mailto:${address}?subject=${encodeURIComponent(subject)}`;
}

// Whether the mail program was asked to open; `subject` is already translated.
export async function writeToSupport(subject: string): Promise<boolean> {
  try {
    await openExternal(supportMailUrl(subject));
    return true;
  } catch (error) {
    console.warn('[account-deletion] mail program did not open:', error);
    return false;
  }
}
