// The "Профиль" section of the settings: the picture, name, e-mail (with
// its verification), phone and time zone of the account, saved as a change
// of only what differs; then the account-deletion block.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { ACTION_FAILED_TEXT as ACTION_FAILED } from '../home/toasts';
import { useLocalization } from '../shared/LocalizationProvider';
import { closeSettingsModal } from '../settings/settings-modal-store';
import { AccountDeletionSection } from './AccountDeletionSection';
import { Avatar } from './Avatar';
import { buttonClass } from './Dialog';
import { setDisplayTimeZone, TIME_ZONE_CHOICES } from './display-time-zone';
import {
  avatarUrl,
  deleteAvatar,
  loadAccountProfile,
  saveAccountProfile,
  sendVerificationEmail,
  uploadAvatar,
  type AccountProfile,
} from './profile-client';
import {
  caretAfterDigits,
  digitsBefore,
  emailChanged,
  formOf,
  isPlausibleEmail,
  needsCurrentPassword,
  profileChange,
  reformatPhone,
  type ProfileForm,
} from './profile-form';

export const VERIFICATION_COOLDOWN_S = 60;
// The save messages share one notification slot.
const SAVE_TOAST_ID = 'profile-save';

type Load = { phase: 'loading' } | { phase: 'failed' } | { phase: 'loaded'; profile: AccountProfile };

function Field({
  label,
  help,
  htmlFor,
  children,
  aside,
}: {
  label: string;
  help: string;
  htmlFor: string;
  children: ReactNode;
  aside?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5 px-5 py-4">
      <label htmlFor={htmlFor} className="text-sm font-medium">
        {label}
      </label>
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">{children}</div>
        {aside}
      </div>
      <p className="text-sm text-muted-foreground">{help}</p>
    </div>
  );
}

const INPUT =
  'h-9 w-full rounded-lg border border-input bg-background px-3 text-sm text-foreground focus-visible:outline-2 focus-visible:outline-ring aria-[invalid=true]:border-destructive disabled:opacity-50';

function Placeholders() {
  return (
    <div aria-busy="true" data-testid="profile-placeholders" className="flex flex-col gap-4 rounded-xl border border-border p-5">
      <div className="flex items-center gap-4">
        <div className="size-16 animate-pulse rounded-full bg-muted" />
        <div className="h-9 w-36 animate-pulse rounded-lg bg-muted" />
      </div>
      {[0, 1, 2].map((row) => (
        <div key={row} className="h-9 w-full animate-pulse rounded-lg bg-muted" />
      ))}
    </div>
  );
}

export function ProfileSection() {
  const { t, locale } = useLocalization();
  const [load, setLoad] = useState<Load>({ phase: 'loading' });
  const [form, setForm] = useState<ProfileForm | null>(null);
  const [emailInvalid, setEmailInvalid] = useState(false);
  const [saving, setSaving] = useState(false);
  const [avatarBusy, setAvatarBusy] = useState<'upload' | 'delete' | null>(null);
  const [sending, setSending] = useState(false);
  const [cooldown, setCooldown] = useState(0);
  const alive = useRef(true);
  const fileInput = useRef<HTMLInputElement>(null);
  const uploadButton = useRef<HTMLButtonElement>(null);
  const emailInput = useRef<HTMLInputElement>(null);
  const phoneInput = useRef<HTMLInputElement>(null);
  const pendingCaret = useRef<number | null>(null);
  const ids = { name: useId(), email: useId(), password: useId(), phone: useId(), zone: useId() };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const adopt = useCallback((profile: AccountProfile) => {
    setLoad({ phase: 'loaded', profile });
    setForm(formOf(profile));
    setEmailInvalid(false);
  }, []);

  const loadProfile = useCallback(() => {
    setLoad({ phase: 'loading' });
    loadAccountProfile().then(
      (profile) => {
        if (alive.current) adopt(profile);
      },
      (error: unknown) => {
        console.warn('[profile] load failed:', error);
        if (alive.current) setLoad({ phase: 'failed' });
      },
    );
  }, [adopt]);

  useEffect(loadProfile, [loadProfile]);

  const coolingDown = cooldown > 0;
  useEffect(() => {
    if (!coolingDown) return;
    const timer = window.setInterval(() => setCooldown((left) => Math.max(0, left - 1)), 1_000);
    return () => window.clearInterval(timer);
  }, [coolingDown]);

  useLayoutEffect(() => {
    if (pendingCaret.current === null || phoneInput.current === null) return;
    phoneInput.current.setSelectionRange(pendingCaret.current, pendingCaret.current);
    pendingCaret.current = null;
  });

  if (load.phase === 'loading' || (load.phase === 'loaded' && form === null)) {
    return (
      <div className="flex flex-col gap-5">
        <Placeholders />
      </div>
    );
  }
  if (load.phase === 'failed' || form === null) {
    return (
      <div className="flex flex-col items-start gap-3 rounded-xl border border-border p-5" role="alert">
        <p className="text-sm">{t('errors.profile_load')}</p>
        <button type="button" className={buttonClass.secondary} onClick={loadProfile}>
          {t('Повторить')}
        </button>
      </div>
    );
  }

  const profile = load.profile;
  const changedEmail = emailChanged(profile, form);
  const verified = profile.email_verified === true;
  const passwordNeeded = needsCurrentPassword(profile, form);
  const picture = avatarUrl(profile);
  const update = (patch: Partial<ProfileForm>) => setForm((current) => (current === null ? current : { ...current, ...patch }));

  const emailHelp = verified && !changedEmail
    ? 'Чтобы сменить адрес, впишите новый и сохраните профиль.'
    : changedEmail && profile.has_password === true
      ? 'Для смены адреса подтвердите текущий пароль.'
      : changedEmail
        ? 'После сохранения пришлём письмо со ссылкой на новый адрес.'
        : 'Нажмите «Подтвердить», и на почту придёт письмо со ссылкой.';

  const onUpload = async (file: File | undefined) => {
    if (file === undefined) return;
    setAvatarBusy('upload');
    try {
      const updated = await uploadAvatar(file);
      if (alive.current) {
        adoptKeepingEdits(updated);
        toast.success(t('Фото обновлено.'));
      }
    } catch (error) {
      console.warn('[profile] avatar upload failed:', error);
      toast.error(t(ACTION_FAILED));
    } finally {
      if (fileInput.current !== null) fileInput.current.value = '';
      if (alive.current) setAvatarBusy(null);
    }
  };

  // A new picture changes nothing the user is typing.
  const adoptKeepingEdits = (updated: AccountProfile) => setLoad({ phase: 'loaded', profile: updated });

  const onDeleteAvatar = async () => {
    setAvatarBusy('delete');
    try {
      const updated = await deleteAvatar();
      if (alive.current) {
        adoptKeepingEdits(updated);
        toast.success(t('Фото удалено.'));
      }
    } catch (error) {
      console.warn('[profile] avatar delete failed:', error);
      toast.error(t(ACTION_FAILED));
    } finally {
      if (alive.current) {
        setAvatarBusy(null);
        // The delete button is gone with the picture; the focus goes back to the upload button.
        window.setTimeout(() => uploadButton.current?.focus(), 0);
      }
    }
  };

  const onVerify = async () => {
    setSending(true);
    try {
      await sendVerificationEmail(profile.email ?? '');
      if (alive.current) setCooldown(VERIFICATION_COOLDOWN_S);
      toast.success(t('Письмо отправлено. Проверьте почту.'));
    } catch (error) {
      console.warn('[profile] verification mail failed:', error);
      toast.error(t(ACTION_FAILED));
    } finally {
      if (alive.current) setSending(false);
    }
  };

  const onSave = async () => {
    if (changedEmail) {
      const email = form.email.trim();
      const problem = email === '' ? 'Укажите email.' : isPlausibleEmail(email) ? null : 'Проверьте адрес почты.';
      if (problem !== null) {
        setEmailInvalid(true);
        toast.error(t(problem), { id: SAVE_TOAST_ID });
        emailInput.current?.focus();
        return;
      }
    }
    setEmailInvalid(false);
    const change = profileChange(profile, form);
    if (Object.keys(change).length === 0) {
      toast(t('Изменений нет.'), { id: SAVE_TOAST_ID });
      return;
    }
    setSaving(true);
    try {
      const saved = await saveAccountProfile(change);
      if ('timezone' in change) setDisplayTimeZone(saved.timezone);
      if (alive.current) adopt(saved);
      const unverifiedNewEmail = 'email' in change && saved.email_verified !== true;
      toast.success(t(unverifiedNewEmail ? 'Профиль сохранён. Подтвердите новую почту по письму.' : 'Профиль сохранён.'), {
        id: SAVE_TOAST_ID,
      });
    } catch (error) {
      console.warn('[profile] save failed:', error);
      toast.error(t('errors.profile_save'), { id: SAVE_TOAST_ID });
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const zoneChoices = TIME_ZONE_CHOICES.some((choice) => choice.value === form.timezone)
    ? TIME_ZONE_CHOICES
    : [{ value: form.timezone, label: form.timezone }, ...TIME_ZONE_CHOICES];
  const seconds = new Intl.NumberFormat(locale, { style: 'unit', unit: 'second', unitDisplay: 'short' });

  return (
    <div className="flex flex-col gap-5">
      <section className="rounded-xl border border-border bg-card text-card-foreground" aria-label={t('Профиль')}>
        <div className="flex items-center gap-4 border-b border-border px-5 py-4">
          <Avatar url={picture} name={profile.name} email={profile.email} size={64} />
          <div className="flex flex-wrap gap-2">
            <button
              ref={uploadButton}
              type="button"
              className={buttonClass.secondary}
              disabled={avatarBusy !== null}
              onClick={() => fileInput.current?.click()}
            >
              {t(avatarBusy === 'upload' ? 'Загружаем…' : 'Загрузить фото')}
            </button>
            {picture !== null && (
              <button type="button" className={buttonClass.secondary} disabled={avatarBusy !== null} onClick={() => void onDeleteAvatar()}>
                {t(avatarBusy === 'delete' ? 'Удаляем…' : 'Удалить')}
              </button>
            )}
            <input
              ref={fileInput}
              type="file"
              hidden
              accept="image/png,image/jpeg,image/webp"
              data-testid="avatar-file"
              onChange={(event) => void onUpload(event.target.files?.[0])}
            />
          </div>
        </div>
        <div className="divide-y divide-border">
          <Field label={t('Имя')} help={t('Ваше имя.')} htmlFor={ids.name}>
            <input id={ids.name} className={INPUT} value={form.name} onChange={(event) => update({ name: event.target.value })} />
          </Field>
          <Field
            label={t('Email')}
            help={t(emailHelp)}
            htmlFor={ids.email}
            aside={
              !changedEmail &&
              (verified ? (
                <span className="rounded-full bg-[var(--success)]/15 px-2.5 py-1 text-xs font-medium text-[var(--success)]">
                  {t('Подтверждён')}
                </span>
              ) : (
                <>
                  <span className="rounded-full bg-destructive/10 px-2.5 py-1 text-xs font-medium text-destructive">
                    {t('Не подтверждён')}
                  </span>
                  <button
                    type="button"
                    className={buttonClass.secondary}
                    disabled={sending || cooldown > 0}
                    onClick={() => void onVerify()}
                  >
                    {cooldown > 0 ? seconds.format(cooldown) : t(sending ? 'Отправляем…' : 'Подтвердить')}
                  </button>
                </>
              ))
            }
          >
            <input
              ref={emailInput}
              id={ids.email}
              type="email"
              className={INPUT}
              aria-invalid={emailInvalid}
              value={form.email}
              onChange={(event) => {
                setEmailInvalid(false);
                update({ email: event.target.value });
              }}
            />
          </Field>
          {passwordNeeded && (
            <Field label={t('Текущий пароль')} help={t('Пароль нужен только для смены почты.')} htmlFor={ids.password}>
              <input
                id={ids.password}
                type="password"
                autoComplete="current-password"
                className={INPUT}
                value={form.currentPassword}
                onChange={(event) => update({ currentPassword: event.target.value })}
              />
            </Field>
          )}
          <Field label={t('Телефон')} help={t('Контактный телефон.')} htmlFor={ids.phone}>
            <input
              ref={phoneInput}
              id={ids.phone}
              type="tel"
              className={INPUT}
              placeholder="+49 30 12345678"
              value={form.phone}
              onChange={(event) => {
                const raw = event.target.value;
                const digits = digitsBefore(raw, event.target.selectionStart ?? raw.length);
                const phone = reformatPhone(raw);
                pendingCaret.current = caretAfterDigits(phone, digits);
                update({ phone });
              }}
            />
          </Field>
          <Field label={t('Часовой пояс')} help={t('По нему показываем время встреч.')} htmlFor={ids.zone}>
            <select id={ids.zone} className={INPUT} value={form.timezone} onChange={(event) => update({ timezone: event.target.value })}>
              {zoneChoices.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {choice.label}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <div className="flex justify-end border-t border-border px-5 py-4">
          <button
            type="button"
            className={buttonClass.primary}
            disabled={saving || (passwordNeeded && form.currentPassword === '')}
            onClick={() => void onSave()}
          >
            {t(saving ? 'Сохраняем…' : 'Сохранить профиль')}
          </button>
        </div>
      </section>
      <AccountDeletionSection onClose={closeSettingsModal} />
    </div>
  );
}

export default ProfileSection;
