// What the home shell offers the screens of the home window.
export { useAuth, registerSessionCacheReset, type AuthStatus, type AuthUser, type AuthSession } from './auth';
export { HomeTitleBar } from './HomeTitleBar';
export { startHeaderDrag } from './header-drag';
export { openExternal } from './external';
export { toast } from './toasts';
export { setMeetingStartAvailable } from './meeting-availability';
export { openSettingsAt, type SettingsSection } from './settings';
export { meetingPath } from './HomeEventBridge';
export * from './dom-events';
export { reportStartupPhase } from '../shared/startup';
export {
  currentThemePreference,
  setThemePreference,
  subscribeResolvedTheme,
  subscribeThemePreference,
  useResolvedTheme,
  type ThemePreference,
} from '../shared/theme';
