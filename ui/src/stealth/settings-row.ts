// The stealth row of the settings dialog, registered when the dialog's
// module loads (the title bar's switch and the minimise flow are part of the
// home page itself).
import { registerSettingsSlot } from '../settings';
import { StealthSettingsRow } from './StealthSettingsRow';

let registered = false;

// Puts the row at the top of "Расширенные"; once per page.
export function registerStealthSettings(): void {
  if (registered) return;
  registered = true;
  registerSettingsSlot('stealth', StealthSettingsRow);
}
