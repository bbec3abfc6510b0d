// Puts the shortcut page into the settings dialog; once per page.
import { registerSettingsSection } from '../settings/slots';
import { ShortcutSettingsSection } from './editor/ShortcutSettingsSection';

let registered = false;

export function registerShortcutSettings(): void {
  if (registered) return;
  registered = true;
  registerSettingsSection({ id: 'shortcuts', title: 'Горячие клавиши', order: 10, component: ShortcutSettingsSection });
}
