import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { accountGeneration } from '../shared/account-session';
import { forgetPlatformFacts } from '../shared/platform';
import { displayTimeZone, formatDateInZone, resetDisplayTimeZone, TIME_ZONE_CHOICES } from './display-time-zone';
import { avatarUrl, cachedAccountProfile, loadAccountProfile, resetAccountProfileSession, type AccountProfile } from './profile-client';
import { formOf, initialsOf, isPlausibleEmail, profileChange, reformatPhone } from './profile-form';
import { ProfileMenu } from './ProfileMenu';
import { ProfileSection } from './ProfileSection';
import { SecuritySection } from './SecuritySection';
import {
  advance,
  button,
  click,
  flush,
  hasText,
  installFakeProgram,
  mountSignedIn,
  removeFakeProgram,
  type,
  until,
  useFakeTimers,
  type FakeProgram,
  type Mounted,
} from './testing';

vi.mock('../home/account-seam', () => ({ loadActivationAnalytics: () => Promise.resolve(null) }));
vi.mock('sonner', () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }),
  Toaster: () => null,
}));

const toasts = () =>
  [vi.mocked(toast), vi.mocked(toast.success), vi.mocked(toast.error)].flatMap((fn) => fn.mock.calls.map((call) => String(call[0])));

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((ok) => {
    resolve = ok;
  });
  return { promise, resolve };
}

const RECORD: AccountProfile = {
  name: 'Ada Lovelace',
  email: 'ada@example.test',
  email_verified: false,
  has_password: true,
  phone: null,
  timezone: 'Europe/Berlin',
  avatar_url: null,
};

describe('what a profile save sends', () => {
  const form = (change: Partial<ReturnType<typeof formOf>>, record: AccountProfile = RECORD) => ({ ...formOf(record), ...change });

  it.each([
    ['nothing changed', {}, {}],
    ['only the phone', { phone: ' +49 30 1234 ' }, { phone: '+49 30 1234' }],
    ['a name with blanks around it', { name: '  Ada King ' }, { name: 'Ada King' }],
    ['only blanks added to the name', { name: ' Ada Lovelace  ' }, {}],
    ['the time zone', { timezone: 'Asia/Tokyo' }, { timezone: 'Asia/Tokyo' }],
    ['the e-mail of an account with a password', { email: ' new@example.test', currentPassword: 'pw' }, { email: 'new@example.test', current_password: 'pw' }],
  ])('%s', (_name, change, body) => {
    expect(profileChange(RECORD, form(change))).toEqual(body);
  });

  it('sends no password for an account without one, and no untouched default time zone', () => {
    const record = { ...RECORD, has_password: false, timezone: null };
    expect(profileChange(record, form({ email: 'new@example.test', currentPassword: 'typed anyway' }, record))).toEqual({
      email: 'new@example.test',
    });
  });
});

describe('the phone field', () => {
  it.each([
    ['letters vanish', '+4a9 (30) x12-34', '+49 (30) 12-34'],
    ['two leading plus signs become one', '++49 30', '+49 30'],
    ['plus signs inside are dropped', '49+30+1', '49301'],
    ['leading blanks are dropped', '   +7 999', '+7 999'],
    ['no digits after a plus', '+abc', '+'],
    ['no digits at all', 'abc ()-', ''],
    ['empty', '', ''],
    ['the rest is cut to 23 characters', `+${'1'.repeat(30)}`, `+${'1'.repeat(23)}`],
  ])('%s', (_name, typed, shown) => {
    expect(reformatPhone(typed)).toBe(shown);
  });
});

describe('small profile rules', () => {
  it.each([
    ['a@b.c', true],
    ['first.last@mail.example.test', true],
    ['a@b', false],
    ['a@.b', false],
    ['a@b.', false],
    ['a b@c.d', false],
    ['@b.c', false],
    ['a@b@c.d', false],
  ])('e-mail %s is plausible: %s', (email, plausible) => {
    expect(isPlausibleEmail(email)).toBe(plausible);
  });

  it.each([
    ['Ada Lovelace', null, 'AL'],
    ['ada  byron lovelace', null, 'AB'],
    [null, 'ada@example.test', 'A'],
    ['', 'ada@example.test', '?'],
    [null, null, '?'],
  ])('initials of %s / %s', (name, email, initials) => {
    expect(initialsOf(name, email)).toBe(initials);
  });

  it('offers the 27 time zones, each accepted by the date formatter', () => {
    expect(TIME_ZONE_CHOICES).toHaveLength(27);
    for (const choice of TIME_ZONE_CHOICES) expect(() => new Intl.DateTimeFormat('en', { timeZone: choice.value })).not.toThrow();
    expect(formatDateInZone(Date.UTC(2024, 0, 1, 23, 30), 'Asia/Tokyo')).toBe('2024-01-02');
    expect(formatDateInZone(Date.UTC(2024, 0, 1, 23, 30), 'UTC')).toBe('2024-01-01');
  });
});

describe('avatarUrl', () => {
  const site = 'https://site.example';
  it.each([
    ['an absolute https address is used as given', 'https://cdn.example/a.png', 'https://cdn.example/a.png'],
    ['an absolute http address is used as given', 'HTTP://cdn.example/a.png', 'HTTP://cdn.example/a.png'],
    ['a path is resolved on the web site', '/media/a.png', 'https://site.example/media/a.png'],
    ['a relative path too', 'media/a.png', 'https://site.example/media/a.png'],
    ['a protocol-relative address is refused', '//evil.example/a.png', null],
    ['user info pointing elsewhere is refused', '@evil.example/a.png', null],
    ['a backslash is refused', '/\\evil.example/a.png', null],
    ['backslashes as slashes are refused', '\\\\evil.example/a.png', null],
    ['another scheme is refused', 'javascript:alert(1)', null],
    ['a scheme-relative http address to another host is refused', 'http:evil.example/a.png', null],
    ['"http" that starts no address stays on the web site', 'httpfoo', 'https://site.example/httpfoo'],
    ['no value', null, null],
    ['an empty value', '', null],
  ])('%s', (_name, value, expected) => {
    expect(avatarUrl({ avatar_url: value }, site)).toBe(expected);
  });
});

describe('the profile cache', () => {
  let program: FakeProgram;
  beforeEach(() => {
    program = installFakeProgram();
  });
  afterEach(() => {
    resetAccountProfileSession();
    removeFakeProgram();
  });

  it('keeps an answer that arrived after a sign-out from the cache but hands it to its caller', async () => {
    const answer = deferred<AccountProfile>();
    program.on('sp_api_request', () => answer.promise);
    const loading = loadAccountProfile();
    const before = accountGeneration();
    resetAccountProfileSession();
    expect(accountGeneration()).toBe(before + 1);
    answer.resolve({ name: 'Signed out' });
    await expect(loading).resolves.toEqual({ name: 'Signed out' });
    expect(cachedAccountProfile()).toBeNull();

    program.on('sp_api_request', () => ({ name: 'Current' }));
    await loadAccountProfile();
    expect(cachedAccountProfile()).toEqual({ name: 'Current' });
    expect(program.argsOf('sp_api_request')[1]).toEqual({ method: 'GET', path: '/api/v1/users/me', body: null });
  });
});

describe('the profile views', () => {
  let program: FakeProgram;
  let view: Mounted | undefined;
  let record: AccountProfile;

  beforeEach(() => {
    useFakeTimers();
    program = installFakeProgram();
    record = { ...RECORD };
    program.on('sp_api_request', (args) => {
      if (args.method === 'GET') return record;
      if (args.method === 'PUT') {
        record = { ...record, ...(args.body as object) };
        delete record.current_password;
        return record;
      }
      return null;
    });
    program.on('keycloak_logout', () => null);
    program.on('get_app_version', () => '1.2.3');
    program.on('plugin:app|platform_facts', () => ({ os: 'linux', native_geometry: false }));
    program.on('plugin:shell|open', () => null);
    program.on('home_minimize', () => null);
    program.on('account_deletion_api_request', () => {
      throw 'HTTP 404: none';
    });
    for (const fn of [vi.mocked(toast), vi.mocked(toast.success), vi.mocked(toast.error)]) fn.mockClear();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(async () => {
    await view?.unmount();
    view = undefined;
    resetAccountProfileSession();
    resetDisplayTimeZone();
    forgetPlatformFacts();
    removeFakeProgram();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const puts = () => program.argsOf('sp_api_request').filter((args) => args.method === 'PUT');
  const input = (label: string) => {
    const element = [...document.querySelectorAll('label')].find((item) => item.textContent === label);
    return document.getElementById(element?.htmlFor ?? '') as HTMLInputElement;
  };

  async function openProfile(): Promise<void> {
    view = await mountSignedIn(program, <ProfileSection />);
    await until(() => button('Сохранить профиль'), 'the profile form');
  }

  it('sends nothing when nothing changed, and only the phone when only the phone changed', async () => {
    await openProfile();
    await click(button('Сохранить профиль'));
    expect(puts()).toHaveLength(0);
    expect(toasts()).toContain('Изменений нет.');

    await type(input('Телефон'), '+49 30 1234');
    await click(button('Сохранить профиль'));
    expect(puts()).toEqual([{ method: 'PUT', path: '/api/v1/users/me', body: { phone: '+49 30 1234' } }]);
    expect(toasts()).toContain('Профиль сохранён.');
  });

  it('puts the caret back after the same digits when a letter is dropped', async () => {
    await openProfile();
    const phone = input('Телефон');
    await type(phone, '+49 3x0', 6);
    expect(phone.value).toBe('+49 30');
    expect(phone.selectionStart).toBe(5);
  });

  it('asks for the current password before an e-mail change and checks the address first', async () => {
    await openProfile();
    await type(input('Email'), 'new@example');
    expect(input('Текущий пароль')).not.toBeNull();
    expect(button('Сохранить профиль')?.disabled).toBe(true);
    await type(input('Текущий пароль'), 'secret');
    await click(button('Сохранить профиль'));
    expect(toasts()).toContain('Проверьте адрес почты.');
    expect(input('Email').getAttribute('aria-invalid')).toBe('true');
    expect(document.activeElement).toBe(input('Email'));
    expect(puts()).toHaveLength(0);

    await type(input('Email'), 'new@example.test');
    await click(button('Сохранить профиль'));
    expect(puts()[0]?.body).toEqual({ email: 'new@example.test', current_password: 'secret' });
    expect(toasts()).toContain('Профиль сохранён. Подтвердите новую почту по письму.');
  });

  it('adopts a saved time zone as the display time zone', async () => {
    await openProfile();
    await type(input('Часовой пояс') as unknown as HTMLSelectElement, 'Asia/Tokyo');
    await click(button('Сохранить профиль'));
    expect(puts()[0]?.body).toEqual({ timezone: 'Asia/Tokyo' });
    expect(displayTimeZone()).toBe('Asia/Tokyo');
  });

  it('holds the verification button for 60 seconds after a letter went out', async () => {
    await openProfile();
    await click(button('Подтвердить'));
    expect(program.argsOf('sp_api_request').find((args) => args.method === 'POST')).toEqual({
      method: 'POST',
      path: '/api/v1/auth/send-verification',
      body: { email: 'ada@example.test' },
    });
    expect(toasts()).toContain('Письмо отправлено. Проверьте почту.');
    const verify = () => document.querySelector<HTMLButtonElement>('button[disabled]:not([aria-label])');
    const countdown = () => [...document.querySelectorAll('button')].find((element) => /^\d+\s/.test(element.textContent ?? ''));
    expect(countdown()?.textContent).toMatch(/^60\s/);
    expect(countdown()?.disabled).toBe(true);
    await advance(1_000);
    expect(countdown()?.textContent).toMatch(/^59\s/);
    await advance(58_000);
    expect(countdown()?.textContent).toMatch(/^1\s/);
    await advance(1_000);
    expect(countdown()).toBeUndefined();
    expect(button('Подтвердить')?.disabled).toBe(false);
    expect(verify()).toBeNull();
  });

  it('shows the load failure with a way to try again', async () => {
    let failing = true;
    program.on('sp_api_request', () => {
      if (failing) throw 'HTTP 500: down';
      return record;
    });
    view = await mountSignedIn(program, <ProfileSection />);
    await until(() => hasText('Не удалось загрузить профиль'), 'the load failure');
    failing = false;
    await click(button('Повторить'));
    await until(() => button('Сохранить профиль'), 'the profile form');
  });

  it('does not show a profile loaded just before a sign-out in the menu of the next user', async () => {
    const answer = deferred<AccountProfile>();
    program.on('sp_api_request', () => answer.promise);
    view = await mountSignedIn(program, <ProfileMenu />, { sub: 'user-2', name: 'Claim Name', email: 'claim@example.test' });
    const loading = loadAccountProfile();
    await click(button('Меню профиля, Claim Name'), 'the profile button');
    await click(button('Выйти'), 'the menu item');
    const confirm = await until(() => document.querySelector('[role="alertdialog"]'), 'the sign-out question');
    await click([...confirm.querySelectorAll('button')].find((element) => element.textContent === 'Выйти'), 'the confirming button');
    expect(program.argsOf('keycloak_logout')).toHaveLength(1);
    answer.resolve({ ...RECORD, name: 'Previous Account', avatar_url: '/a.png' });
    await loading;
    await flush();
    expect(cachedAccountProfile()).toBeNull();
    expect(hasText('Previous Account')).toBe(false);
    expect(document.querySelector('img')).toBeNull();
  });

  it('names the sessions, shows this computer with its version and ends one session', async () => {
    program.on('meetings_api_request', (args) => {
      if (args.method === 'GET')
        return [
          { id: 'this', current: true, ip: '10.0.0.1', last_access_ms: Date.UTC(2024, 4, 9, 12, 0), clients: ['briva-assistant'] },
          { id: 'desk/1', current: false, ip: '10.0.0.2', last_access_ms: 0, clients: ['web', 'briva-assistant-desktop'] },
          { id: 'phone', current: false, clients: ['web'] },
        ];
      return null;
    });
    view = await mountSignedIn(program, <SecuritySection />);
    await until(() => hasText('Это устройство'), 'the session list');
    const rows = [...document.querySelectorAll<HTMLElement>('[data-session]')];
    expect(rows.map((row) => row.querySelector('p span')?.textContent)).toEqual(['Linux', 'Brivaneth', 'Устройство']);
    expect(rows[0]?.textContent).toContain('Brivaneth 1.2.3 · 10.0.0.1 · ');
    expect(rows[0]?.querySelector('button')).toBeNull();

    await click(button('Завершить сеанс: Brivaneth'));
    await until(() => hasText('Завершить сеанс на устройстве «Brivaneth»?'), 'the question');
    await click(button('Завершить'));
    expect(program.argsOf('meetings_api_request').at(-1)).toEqual({ method: 'DELETE', path: '/api/account/sessions/desk%2F1', body: null });
    expect(document.querySelector('[data-session="desk/1"]')).toBeNull();
    expect(toasts()).toContain('Сеанс завершён.');

    await click(button('Завершить остальные сеансы'));
    await click(button('Завершить'));
    const calls = program.argsOf('meetings_api_request');
    expect(calls.at(-2)).toEqual({ method: 'POST', path: '/api/account/sessions/revoke-others', body: null });
    expect(calls.at(-1)).toMatchObject({ method: 'GET', path: '/api/account/sessions' }) /* reloaded */;
  });

  it.each([
    ['HTTP 503: maintenance', 'Список устройств временно недоступен. Попробуйте позже.'],
    ['HTTP 500: broken', 'Список устройств не загрузился'],
    ['network: HTTP 503: quoted', 'Список устройств не загрузился'],
  ])('tells a session list failure %s', async (failure, text) => {
    program.on('meetings_api_request', () => {
      throw failure;
    });
    view = await mountSignedIn(program, <SecuritySection />);
    await until(() => hasText(text), text);
  });
});
