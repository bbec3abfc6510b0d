// Opening the settings dialog: its module is loaded on the first request and
// its host stays mounted from then on.
import { lazy, Suspense, useSyncExternalStore } from 'react';
import { loadSettingsModule } from './settings-seam';

export type SettingsSection = 'general' | 'shortcuts';

export function settingsSectionOf(requested: unknown): SettingsSection {
  return requested === 'shortcuts' ? 'shortcuts' : 'general';
}

let hostWanted = false;
const hostListeners = new Set<() => void>();

function wantHost(): void {
  if (hostWanted) return;
  hostWanted = true;
  for (const listener of [...hostListeners]) listener();
}

export async function openSettingsAt(section: SettingsSection): Promise<void> {
  const settings = await loadSettingsModule();
  wantHost();
  settings.openSettingsModal(section);
}

const Host = lazy(() => loadSettingsModule().then((settings) => ({ default: settings.SettingsModalHost })));

export function SettingsHost() {
  const wanted = useSyncExternalStore(
    (listener) => {
      hostListeners.add(listener);
      return () => hostListeners.delete(listener);
    },
    () => hostWanted,
  );
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <Host />
    </Suspense>
  );
}
