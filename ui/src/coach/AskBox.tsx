// The question box: one row that grows with its text; Enter sends, Enter
// with a modifier is left to the box, keys while composing text are ignored.
// The cancel shortcut leaves the box (when no answer streams) and goes to
// the escape handler.
import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';
import { isModalOpen } from '../shortcuts';

export function AskBox({
  value,
  onChange,
  onSubmit,
  locked,
  isCancelKey,
  streaming = false,
  onEscape,
}: {
  value: string;
  onChange: (value: string) => void;
  onSubmit: (question: string) => void;
  locked: boolean;
  isCancelKey?: (event: globalThis.KeyboardEvent) => boolean;
  streaming?: boolean;
  onEscape?: () => void;
}) {
  const { t } = useLocalization();
  const box = useRef<HTMLTextAreaElement>(null);
  const armed = value.trim() !== '' && !locked;

  useLayoutEffect(() => {
    const element = box.current;
    if (element === null) return;
    element.style.height = 'auto';
    element.style.height = `${element.scrollHeight}px`;
  }, [value]);

  const submit = () => {
    const question = value.trim();
    if (question === '' || locked) return;
    onSubmit(question);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (isCancelKey?.(event.nativeEvent) && !isModalOpen()) {
      event.preventDefault();
      if (!streaming) box.current?.blur();
      onEscape?.();
      return;
    }
    if (event.key !== 'Enter' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    event.preventDefault();
    submit();
  };

  return (
    <div data-ask-box className="flex items-end gap-2 rounded-xl border border-border bg-background px-2 py-1.5">
      <span className="pb-1 text-muted-foreground">
        <Icon name="edit" size={16} />
      </span>
      <textarea
        ref={box}
        rows={1}
        value={value}
        disabled={locked}
        placeholder={t('Спросите что угодно…')}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
        className="max-h-32 min-h-0 flex-1 resize-none bg-transparent text-sm outline-none"
      />
      <button
        type="button"
        aria-label={t('Отправить')}
        disabled={!armed}
        onClick={submit}
        className="rounded-full bg-primary p-1 text-primary-foreground disabled:opacity-40"
      >
        <Icon name="send" size={16} />
      </button>
    </div>
  );
}
