import type { WindowRole } from './window-role';
import { windowTitles } from './window-role';

export function PageFrame({ role }: { role: WindowRole }) {
  return (
    <main
      data-window-role={role}
      className="flex min-h-screen flex-col items-center justify-center gap-2 bg-surface text-ink"
    >
      <h1 className="text-2xl font-semibold tracking-tight">Brivaneth</h1>
      <p className="rounded-panel bg-surface-raised px-3 py-1 text-sm text-ink-muted">{windowTitles[role]}</p>
    </main>
  );
}
