// Start-up marks of the home window; never waits and ignores every failure.
import { invoke } from './bridge';
import { isShellPresent } from './platform';

export function reportStartupPhase(phase: string): void {
  if (!isShellPresent()) return;
  invoke('report_startup_phase', { phase }).catch(() => {});
}
