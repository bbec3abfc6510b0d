// A modal dialog above everything else of the home window (the settings
// dialog included). Escape and a press outside close it unless it is
// locked; while it is open, Escape never reaches the dialogs below.
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useLocalization } from '../shared/LocalizationProvider';

// The open dialogs, newest last: Escape belongs to the one on top, also
// when a dialog opens another over itself.
const openDialogs: object[] = [];

export function Dialog({
  title,
  description,
  children,
  footer,
  onClose,
  locked = false,
  role = 'dialog',
  size = 'w-[min(480px,94vw)]',
}: {
  title: string;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  onClose: () => void;
  locked?: boolean;
  role?: 'dialog' | 'alertdialog';
  // The panel's width (and height) classes.
  size?: string;
}) {
  const { t } = useLocalization();
  const titleId = useId();
  const descriptionId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const state = useRef({ locked, onClose });
  state.current = { locked, onClose };

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const self = {};
    openDialogs.push(self);
    panel.current?.focus();
    // Captured before the dialogs below see it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || openDialogs[openDialogs.length - 1] !== self) return;
      event.preventDefault();
      event.stopPropagation();
      if (!state.current.locked) state.current.onClose();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      openDialogs.splice(openDialogs.indexOf(self), 1);
      document.removeEventListener('keydown', onKey, true);
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget && !state.current.locked) state.current.onClose();
      }}
    >
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description === undefined ? undefined : descriptionId}
        tabIndex={-1}
        data-locked={locked}
        className={`relative ${size} rounded-2xl border border-border bg-background p-6 text-foreground shadow-2xl outline-none`}
      >
        {!locked && (
          <button
            type="button"
            aria-label={t('Закрыть')}
            onClick={onClose}
            className="absolute top-4 right-4 flex size-8 items-center justify-center rounded-lg text-lg text-muted-foreground hover:bg-accent"
          >
            ×
          </button>
        )}
        <h2 id={titleId} className="pr-8 text-lg font-semibold">
          {title}
        </h2>
        {description !== undefined && (
          <p id={descriptionId} className="mt-1.5 text-sm text-muted-foreground">
            {description}
          </p>
        )}
        {children !== undefined && <div className="mt-4 text-sm">{children}</div>}
        {footer !== undefined && <div className="mt-6 flex justify-end gap-2">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

const BUTTON_BASE =
  'inline-flex h-9 items-center justify-center gap-2 rounded-lg px-4 text-sm font-medium transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring disabled:pointer-events-none disabled:opacity-50';

export const buttonClass = {
  primary: `${BUTTON_BASE} bg-primary text-primary-foreground hover:bg-primary/90`,
  secondary: `${BUTTON_BASE} border border-border bg-background hover:bg-accent`,
  destructive: `${BUTTON_BASE} bg-destructive text-white hover:bg-destructive/90`,
  link: 'text-sm font-medium text-destructive underline-offset-4 hover:underline disabled:opacity-50',
} as const;

// A question with "Отмена" and one confirming button.
export function ConfirmDialog({
  title,
  description,
  confirmLabel,
  destructive = false,
  onConfirm,
  onCancel,
}: {
  title: string;
  description: string;
  confirmLabel: string;
  destructive?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { t } = useLocalization();
  return (
    <Dialog
      role="alertdialog"
      title={title}
      description={description}
      onClose={onCancel}
      footer={
        <>
          <button type="button" className={buttonClass.secondary} onClick={onCancel}>
            {t('Отмена')}
          </button>
          <button type="button" className={destructive ? buttonClass.destructive : buttonClass.primary} onClick={onConfirm}>
            {confirmLabel}
          </button>
        </>
      }
    />
  );
}

export function Spinner({ className = 'size-4' }: { className?: string }) {
  return (
    <span aria-hidden className={`inline-block ${className} animate-spin rounded-full border-2 border-muted border-t-primary`} />
  );
}
