// A text the user edits in place: a click (without a selection), Enter or F2
// starts editing; Escape puts the text back; Enter ends an inline field;
// leaving the field keeps the trimmed text when it changed, and an empty one
// gives the old text back unless emptying is allowed.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

export function EditableText({
  value,
  onSave,
  label,
  inline = true,
  disabled = false,
  allowEmpty = false,
  className = '',
  children,
}: {
  value: string;
  onSave: (text: string) => void;
  label: string;
  inline?: boolean;
  disabled?: boolean;
  allowEmpty?: boolean;
  className?: string;
  // What is shown while not editing; the value itself by default.
  children?: ReactNode;
}) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(value);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const cancelled = useRef(false);

  useEffect(() => {
    if (!editing) setDraft(value);
  }, [value, editing]);

  useEffect(() => {
    if (!editing) return;
    const element = field.current;
    element?.focus();
    element?.setSelectionRange(element.value.length, element.value.length);
  }, [editing]);

  const start = () => {
    if (disabled) return;
    cancelled.current = false;
    setDraft(value);
    setEditing(true);
  };

  const finish = () => {
    setEditing(false);
    if (cancelled.current) return;
    const text = draft.trim();
    if (text === value.trim()) return;
    if (text === '' && !allowEmpty) return;
    onSave(text);
  };

  const onFieldKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      cancelled.current = true;
      setDraft(value);
      field.current?.blur();
    } else if (event.key === 'Enter' && inline) {
      event.preventDefault();
      field.current?.blur();
    }
  };

  if (editing) {
    const shared = {
      ref: field,
      'aria-label': label,
      value: draft,
      onChange: (event: { target: { value: string } }) => setDraft(event.target.value),
      onBlur: finish,
      onKeyDown: onFieldKey,
      'data-editing': true,
      className: `w-full rounded-md border border-ring bg-background px-2 py-1 outline-none ${className}`,
    };
    return inline ? <input {...shared} /> : <textarea rows={Math.min(12, Math.max(3, draft.split('\n').length + 1))} {...shared} />;
  }
  return (
    <div
      role="button"
      tabIndex={disabled ? -1 : 0}
      aria-label={label}
      aria-disabled={disabled || undefined}
      data-editable
      className={`whitespace-pre-wrap rounded-md px-2 py-1 ${disabled ? '' : 'cursor-text hover:bg-muted/60'} focus-visible:outline focus-visible:outline-2 focus-visible:outline-ring ${className}`}
      onClick={() => {
        const selection = window.getSelection();
        if (selection !== null && !selection.isCollapsed && selection.toString() !== '') return;
        start();
      }}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === 'Enter' || event.key === 'F2') {
          event.preventDefault();
          start();
        }
      }}
    >
      {children ?? value}
    </div>
  );
}
