// One row's recorder: a button that, once clicked, takes the next key press
// as the row's new binding. While it records, the program is told the window
// is in "capture", so the global hotkeys stay off and the press reaches it.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useLocalization } from '../../shared/LocalizationProvider';
import { setShortcutContext } from '../bridge';
import { currentShortcutContext } from '../context';
import { eventKeyCode } from '../keys';
import { acceleratorFromEvent, ARROW_KEYS, bindingText, familyBinding, isModifierKey, modifierTokenOf, PAGE_KEYS, type RecorderKind } from './recorder-keys';

export const CAPTURE_FAILED = 'Не удалось выполнить действие. Повторите попытку.';

const composing = (event: KeyboardEvent) => event.isComposing || event.keyCode === 229;

export function ShortcutRecorder({
  label,
  kind,
  accelerator,
  disabled,
  mac,
  onRecord,
}: {
  label: string;
  kind: RecorderKind;
  accelerator: string;
  disabled: boolean;
  mac: boolean;
  onRecord: (accelerator: string) => void;
}) {
  const { t } = useLocalization();
  const button = useRef<HTMLButtonElement>(null);
  const attempt = useRef(0);
  const [phase, setPhase] = useState<'idle' | 'pending' | 'recording'>('idle');
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const [message, setMessage] = useState<string | null>(null);
  const onRecordRef = useRef(onRecord);
  onRecordRef.current = onRecord;

  const stop = (clearMessage = false) => {
    attempt.current += 1;
    button.current?.removeAttribute('data-shortcut-capture');
    phaseRef.current = 'idle';
    setPhase('idle');
    if (clearMessage) setMessage(null);
    setShortcutContext(currentShortcutContext()).catch((error: unknown) => console.warn('shortcut capture restore failed:', error));
  };
  const stopRef = useRef(stop);
  stopRef.current = stop;

  const record = (value: string) => {
    onRecordRef.current(value);
    setMessage(null);
    stop();
  };

  // Escape ends recording wherever it is pressed, before the page (the
  // settings dialog closes on it) sees it. On the cancel row it is the new
  // binding, since it cannot be recorded any other way.
  const escape = () => {
    if (kind === 'cancel' && phaseRef.current === 'recording') onRecordRef.current('Escape');
    stopRef.current();
  };
  const escapeRef = useRef(escape);
  escapeRef.current = escape;

  useEffect(() => {
    if (phase === 'idle') return undefined;
    const onBlur = () => {
      if (phaseRef.current !== 'idle') stopRef.current(true);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || composing(event)) return;
      event.preventDefault();
      event.stopPropagation();
      escapeRef.current();
    };
    window.addEventListener('blur', onBlur);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [phase]);

  // A row that goes away while recording gives the window its context back.
  useEffect(() => {
    const element = button.current;
    return () => {
      if (element?.hasAttribute('data-shortcut-capture')) {
        element.removeAttribute('data-shortcut-capture');
        setShortcutContext(currentShortcutContext()).catch((error: unknown) => console.warn('shortcut recorder cleanup failed:', error));
      }
    };
  }, []);

  const start = () => {
    if (disabled || phaseRef.current !== 'idle') return;
    attempt.current += 1;
    const mine = attempt.current;
    button.current?.focus();
    button.current?.setAttribute('data-shortcut-capture', '');
    phaseRef.current = 'pending';
    setPhase('pending');
    setMessage(null);
    setShortcutContext('capture').then(
      () => {
        if (attempt.current !== mine) return;
        phaseRef.current = 'recording';
        setPhase('recording');
      },
      () => {
        if (attempt.current !== mine) return;
        stopRef.current();
        setMessage(CAPTURE_FAILED);
      },
    );
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (phaseRef.current === 'idle') return;
    const native = event.nativeEvent;
    if (event.key === 'Tab') {
      stop();
      return;
    }
    if (composing(native)) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Escape') {
      escape();
      return;
    }
    if (phaseRef.current !== 'recording') return;
    if (kind === 'modifier') {
      if (!isModifierKey(native)) setMessage('Нажмите Ctrl, Alt, Shift или Cmd.');
      return;
    }
    const built = acceleratorFromEvent(native, mac);
    if (built === null) {
      if (!isModifierKey(native)) setMessage('Добавьте Ctrl, Alt или Cmd и обычную клавишу.');
      return;
    }
    const key = eventKeyCode(native);
    if (kind === 'arrows' && !ARROW_KEYS.includes(key)) {
      setMessage('Добавьте стрелку к новому сочетанию.');
      return;
    }
    if (kind === 'pages' && !PAGE_KEYS.includes(key)) {
      setMessage('Добавьте Page Up или Page Down к новому сочетанию.');
      return;
    }
    record(familyBinding(built, kind));
  };

  const onKeyUp = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (kind !== 'modifier' || phaseRef.current !== 'recording') return;
    const token = modifierTokenOf(event.key, mac);
    if (token === null) return;
    event.preventDefault();
    record(token);
  };

  const shown = bindingText(accelerator, kind, mac, t);
  const name =
    phase === 'recording'
      ? `${t(label)}. ${t('Нажмите новое сочетание.')} ${kind === 'cancel' ? 'Tab' : 'Escape'} ${t('отменяет изменение')}`
      : `${t(label)}. ${t('Текущее сочетание')} ${shown}. ${t('Нажмите, чтобы изменить')}`;

  return (
    <div className="flex flex-col items-end gap-1">
      <button
        ref={button}
        type="button"
        data-shortcut-recorder={kind}
        aria-label={name}
        aria-busy={phase === 'pending' || undefined}
        disabled={disabled}
        onClick={start}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
        onBlur={() => {
          if (phaseRef.current !== 'idle') stop(true);
        }}
        className="inline-flex min-w-40 items-center justify-center gap-2 rounded-lg border border-border bg-muted px-3 py-1.5 font-mono text-sm data-[recording=true]:border-primary data-[recording=true]:ring-2 data-[recording=true]:ring-primary/40 disabled:opacity-50"
        data-recording={phase === 'recording'}
      >
        {phase === 'pending' && <span aria-hidden="true" className="size-3.5 animate-spin rounded-full border-2 border-muted-foreground/40 border-t-primary" />}
        {phase === 'recording' ? t('Нажмите новое сочетание…') : shown}
      </button>
      {message !== null && (
        <p role="alert" data-recorder-message className="max-w-64 text-right text-xs text-destructive">
          {t(message)}
        </p>
      )}
    </div>
  );
}
