// The text shown under the sign-in button for a failed attempt. The back
// end fails with technical English texts (and a few Russian ones from the
// credential store); the screen shows one sentence per kind of failure.
import { errorMessage } from '../shared/errors';

// The attempt's own failures: its 90-second wait ran out, or it was
// abandoned for a new one (never shown).
export const LOGIN_TIMEOUT = '__LOGIN_TIMEOUT__';
export const LOGIN_ABORTED = '__LOGIN_ABORTED__';

export const TIMEOUT_TEXT = 'Не удалось войти за 90 секунд. Закройте вкладку браузера и попробуйте снова.';
export const BRIDGE_MISSING_TEXT = 'Сервис входа недоступен. Перезапустите приложение или обратитесь в поддержку.';
export const CANCELLED_TEXT = 'Вход отменён. Нажмите «Войти», чтобы попробовать снова.';
export const SERVICE_UNAVAILABLE_KEY = 'errors.service_unavailable';
export const LOCAL_SERVER_TEXT = 'Не удалось запустить локальный сервер входа. Закройте другие приложения и попробуйте снова.';
export const KEY_STORE_TEXT =
  'Не удалось сохранить вход в хранилище ключей. Перезапустите приложение; если повторится, обратитесь в поддержку.';
export const REJECTED_TEXT = 'Сервер входа отклонил запрос. Попробуйте снова или обратитесь в поддержку.';
export const AUTH_UNAVAILABLE_KEY = 'errors.auth_unavailable';

const containsAny = (text: string, pieces: readonly string[]) => pieces.some((piece) => text.includes(piece));

// The browser could not be opened: the back end's own text names the cause
// (the opener is missing or failed), which the user can act on, so it is
// shown as it is.
const OPEN_BROWSER_PREFIX = 'open browser: ';

// Checked in order, on the lower-cased message unless noted. The local
// listener's rule matches only the back end's own bind failure ("oauth
// server: …") and the address-in-use texts: a transport error that merely
// mentions a port ("… port 443 …") is not a local-server problem.
const RULES: ReadonlyArray<{ matches: (lower: string, raw: string) => boolean; text: string }> = [
  { matches: (_lower, raw) => raw === LOGIN_TIMEOUT, text: TIMEOUT_TEXT },
  { matches: (_lower, raw) => raw.startsWith(OPEN_BROWSER_PREFIX), text: '' },
  { matches: (_lower, raw) => raw.includes('Cannot read properties of undefined') && raw.includes('invoke'), text: BRIDGE_MISSING_TEXT },
  { matches: (lower) => containsAny(lower, ['cancel', 'отмен', 'closed', 'aborted']), text: CANCELLED_TEXT },
  { matches: (lower) => containsAny(lower, ['network', 'fetch', 'offline', 'dns']), text: SERVICE_UNAVAILABLE_KEY },
  { matches: (lower) => containsAny(lower, ['oauth server:', 'address in use', 'eaddrinuse']), text: LOCAL_SERVER_TEXT },
  {
    matches: (lower) => containsAny(lower, ['keychain', 'credential', 'хранилищ', 'сохранить вход', 'чтение сессии']),
    text: KEY_STORE_TEXT,
  },
  { matches: (lower) => containsAny(lower, ['keycloak', 'oauth', 'token', '401', '403']), text: REJECTED_TEXT },
];

// The catalogue key (a Russian source text or a dotted key) of the text to show.
export function loginErrorText(error: unknown): string {
  const raw = errorMessage(error) ?? String(error);
  const lower = raw.toLowerCase();
  const rule = RULES.find((candidate) => candidate.matches(lower, raw));
  if (rule === undefined) return AUTH_UNAVAILABLE_KEY;
  return rule.text === '' ? raw : rule.text;
}
