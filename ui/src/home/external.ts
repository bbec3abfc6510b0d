// Opening a web or mail address outside the program. The home window then
// steps aside (minimised) so the user sees what opened.
import { invoke } from '../shared/bridge';

export async function openExternal(url: string): Promise<void> {
  await invoke('plugin:shell|open', { path: url });
  invoke('home_minimize').catch((error: unknown) => console.warn('[home] home_minimize failed:', error));
}
