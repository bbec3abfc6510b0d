// An optimistic deletion's toast: six seconds with a countdown and
// "Вернуть". Undo suppresses the commit; otherwise the commit runs exactly
// once, when the time is up or the toast is dismissed.
import { useEffect, useState } from 'react';
import { toast } from '../home/toasts';

export const UNDO_TOAST_MS = 6_000;

export interface UndoToast {
  key: string;
  label: string;
  undoLabel: string;
  secondsUnit: string;
  onUndo: () => void;
  onCommit: () => void;
}

function Countdown({ until, unit }: { until: number; unit: string }) {
  const left = () => Math.max(0, Math.ceil((until - Date.now()) / 1000));
  const [seconds, setSeconds] = useState(left);
  useEffect(() => {
    const timer = setInterval(() => setSeconds(left()), 1000);
    return () => clearInterval(timer);
  });
  return (
    <span className="tabular-nums text-muted-foreground" aria-hidden="true">
      {seconds} {unit}
    </span>
  );
}

// Each toast gets its own id under its key: a toast of the same key shown
// again right after an undo must not receive the dismissal of the old one.
let shown = 0;

export function showUndoToast({ key, label, undoLabel, secondsUnit, onUndo, onCommit }: UndoToast): void {
  shown += 1;
  const id = `${key}:${shown}`;
  let settled = false;
  const until = Date.now() + UNDO_TOAST_MS;
  const settle = (undo: boolean) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    toast.dismiss(id);
    if (undo) onUndo();
    else onCommit();
  };
  const timer = setTimeout(() => settle(false), UNDO_TOAST_MS);
  toast.custom(
    () => (
      <div role="status" className="flex items-center gap-3 rounded-xl border border-border bg-popover px-4 py-3 text-sm text-popover-foreground shadow-lg">
        <span className="min-w-0 flex-1 truncate">{label}</span>
        <Countdown until={until} unit={secondsUnit} />
        <button type="button" className="rounded-md px-2 py-1 font-medium text-primary hover:bg-accent" onClick={() => settle(true)}>
          {undoLabel}
        </button>
      </div>
    ),
    { id, duration: Infinity, onDismiss: () => settle(false) },
  );
}
