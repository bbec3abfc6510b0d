// What the profiles work offers the other views.
export {
  ACTIVE_PROFILE_CHANGED_EVENT,
  createProfile,
  deleteProfile,
  emitActiveProfileChanged,
  emitProfilesChanged,
  listProfiles,
  notifyProfilesChanged,
  onActiveProfileChanged,
  onProfilesChanged,
  profileDisplayName,
  PROFILES_CHANGED_EVENT,
  setActiveProfile,
  updateProfile,
  type NotesSection,
  type Profile,
} from './profiles-api';
export { defaultNotesSections, profilePresets } from './presets';
export { ProfilePicker, type ProfilePickerPlacement } from './ProfilePicker';
export { openProfilesModal, OPEN_PROFILES_EVENT } from '../account/profiles-window';
