// The settings dialog, its slots, and the first-run wizard of the home screen.
export { SettingsModalHost } from './SettingsModalHost';
export { closeSettingsModal, GENERAL_SECTION, openSettingsModal } from './settings-modal-store';
export {
  registerSettingsSection,
  registerSettingsSlot,
  type SettingsSection,
  type SettingsSlotName,
  type SettingsSlotProps,
  type SharedBusy,
} from './slots';
export {
  meetingDetectorRuns,
  setMeetingDetectorProbe,
  setMeetingListSource,
  setOnboardingCompletionReporter,
} from './seams';
export { setTheme, useThemePreference } from './theme-preference';
export { OverlaySettingsSync, type OverlaySettingsState, type OverlayValues } from './overlay-settings-sync';
export { sttLanguages } from './stt-languages';
export { FirstRunWizard } from '../wizard/FirstRunWizard';
