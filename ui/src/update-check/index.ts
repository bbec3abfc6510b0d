// The update check, for the settings dialog's 'update' slot.
import { registerSettingsSlot } from '../settings';
import { UpdateCheckButton } from './UpdateCheckButton';

export { UpdateCheckButton, UPDATE_TOAST_ID } from './UpdateCheckButton';

let registered = false;

// Puts the button beside the version row of "Приложение"; once per page.
export function registerUpdateCheck(): void {
  if (registered) return;
  registered = true;
  registerSettingsSlot('update', UpdateCheckButton);
}
