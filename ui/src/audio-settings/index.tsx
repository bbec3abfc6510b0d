// The audio settings card, for the settings dialog's "Звук" slot.
import { registerSettingsSlot } from '../settings';
import { AudioSettingsSection } from './AudioSettingsSection';

export { AudioSettingsSection, type AudioSettingsSectionProps } from './AudioSettingsSection';
export { meterBars, METER_BARS, type MeterBar } from './level-meter';

// Card-only wrapper: the slot passes no props, the card saves on its own.
function AudioSettingsCard() {
  return <AudioSettingsSection />;
}

let registered = false;

// Puts the card into "Звук"; once per page.
export function registerAudioSettings(): void {
  if (registered) return;
  registered = true;
  registerSettingsSlot('audio', AudioSettingsCard);
}
