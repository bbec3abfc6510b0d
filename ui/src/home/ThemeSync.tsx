// Follows the theme that another window stores in the quick settings.
import { adoptThemeFromSettings } from '../shared/theme';
import { useBridgeListener } from './use-bridge-listener';

export function ThemeSync() {
  useBridgeListener('quick-settings-changed', adoptThemeFromSettings, 'theme sync listen failed:');
  return null;
}
