import { describe, expect, it } from 'vitest';
import {
  AUTH_UNAVAILABLE_KEY,
  BRIDGE_MISSING_TEXT,
  CANCELLED_TEXT,
  KEY_STORE_TEXT,
  LOCAL_SERVER_TEXT,
  LOGIN_TIMEOUT,
  REJECTED_TEXT,
  SERVICE_UNAVAILABLE_KEY,
  TIMEOUT_TEXT,
  loginErrorText,
} from './login-errors';

describe('sign-in failure texts', () => {
  it.each([
    // The screen's own limit; the back end's 120 s text never wins the race
    // but maps like any other "timeout".
    [new Error(LOGIN_TIMEOUT), TIMEOUT_TEXT],
    ['login timeout (120 s)', AUTH_UNAVAILABLE_KEY],
    // The bridge itself is missing (checked on the text as written).
    ["Cannot read properties of undefined (reading 'invoke')", BRIDGE_MISSING_TEXT],
    ["cannot read properties of undefined (reading 'invoke')", AUTH_UNAVAILABLE_KEY],
    // The opener failed: the back end's text is shown as it is, even where a
    // later rule would match its cause.
    ['open browser: xdg-open exited with status 3', 'open browser: xdg-open exited with status 3'],
    ['open browser: spawn xdg-open: No such file or directory', 'open browser: spawn xdg-open: No such file or directory'],
    ['open browser: xdg-open was killed by signal 9', 'open browser: xdg-open was killed by signal 9'],
    ['Sign-in cancelled by the user', CANCELLED_TEXT],
    ['Вход отменён', CANCELLED_TEXT],
    // An earlier rule wins over the back end's own prefix.
    ['keycloak error: access_denied — the user closed the page', CANCELLED_TEXT],
    ['token request: Network is unreachable', SERVICE_UNAVAILABLE_KEY],
    ['TypeError: Failed to fetch', SERVICE_UNAVAILABLE_KEY],
    // The local listener: the back end's bind failure and address-in-use texts only.
    ['oauth server: Address already in use', LOCAL_SERVER_TEXT],
    ['oauth server: Permission denied', LOCAL_SERVER_TEXT],
    ['listen EADDRINUSE 127.0.0.1:0', LOCAL_SERVER_TEXT],
    ['bind: address in use', LOCAL_SERVER_TEXT],
    // A transport error that merely mentions a port is not the local server.
    ['token request: Failed to connect to 127.0.0.1 port 443 after 0 ms: Connection refused', REJECTED_TEXT],
    ['unsupported transport', AUTH_UNAVAILABLE_KEY],
    ['хранилище ключей: коллекция заблокирована', KEY_STORE_TEXT],
    ['чтение сессии: нет ответа', KEY_STORE_TEXT],
    ['не удалось сохранить вход: отказано', KEY_STORE_TEXT],
    ['Credential store unavailable', KEY_STORE_TEXT],
    ['oauth receiver dropped', REJECTED_TEXT],
    ['keycloak error: access_denied — unknown error', REJECTED_TEXT],
    ['token endpoint 401 Unauthorized: no', REJECTED_TEXT],
    ['HTTP 403: forbidden', REJECTED_TEXT],
    ['redirect origin does not match the armed loopback callback', AUTH_UNAVAILABLE_KEY],
    ['state mismatch — possible CSRF', AUTH_UNAVAILABLE_KEY],
    ['unauthorized: home window only', AUTH_UNAVAILABLE_KEY],
  ])('%s shows %s', (error, text) => {
    expect(loginErrorText(error)).toBe(text);
  });

  it('reads the message of an Error and of a record, and copes with anything else', () => {
    expect(loginErrorText(new Error('oauth receiver dropped'))).toBe(REJECTED_TEXT);
    expect(loginErrorText({ message: 'Address in use' })).toBe(LOCAL_SERVER_TEXT);
    expect(loginErrorText(undefined)).toBe(AUTH_UNAVAILABLE_KEY);
    expect(loginErrorText(401)).toBe(REJECTED_TEXT);
  });
});
