import type { WindowRole } from './window-role';
import { windowTitles } from './window-role';

// What a window shows until the views of its subsystems arrive.
export function PageFrame({ role }: { role: WindowRole }) {
  return (
    <main
      data-window-role={role}
      className="flex min-h-screen flex-col items-center justify-center gap-2 bg-background text-foreground"
    >
      <h1 className="text-2xl font-semibold tracking-tight">Brivaneth</h1>
      <p className="rounded-lg bg-muted px-3 py-1 text-sm text-muted-foreground">{windowTitles[role]}</p>
    </main>
  );
}
