// What the account work offers other views of the home window. The screens
// themselves are mounted through the home shell's seams and load on demand.
export { accountGeneration } from '../shared/account-session';
export {
  avatarUrl,
  deleteAvatar,
  fileToBase64,
  loadAccountProfile,
  saveAccountProfile,
  sendVerificationEmail,
  uploadAvatar,
  useAccountProfile,
  type AccountProfile,
  type ProfileChange,
} from './profile-client';
export {
  defaultTimeZone,
  formatDateInZone,
  formatTimeInZone,
  isValidTimeZone,
  resetDisplayTimeZone,
  setDisplayTimeZone,
  TIME_ZONE_CHOICES,
  useDisplayTimeZone,
} from './display-time-zone';
export { OPEN_PROFILES_EVENT, openProfilesModal, setProfilesWindowOpener, type ProfilesWindowOpener } from './profiles-window';
