// Start at sign-in, through the shell's autostart plugin.
import { invoke } from '../shared/bridge';

export async function isAutostartEnabled(): Promise<boolean> {
  return (await invoke<boolean | null>('plugin:autostart|is_enabled')) === true;
}

export async function setAutostartEnabled(enabled: boolean): Promise<void> {
  await invoke(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
}
