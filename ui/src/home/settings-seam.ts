// Where the home window gets its settings dialog, loaded on demand, with the
// features that fill its slots.
import type { ComponentType } from 'react';

export interface SettingsModule {
  openSettingsModal(section?: string): void;
  SettingsModalHost: ComponentType;
}

export const loadSettingsModule = (): Promise<SettingsModule> =>
  Promise.all([
    import('../settings'),
    import('../update-check'),
    import('../audio-settings'),
    import('../markdown-export'),
    import('../stealth/settings-row'),
    import('../shortcuts/register'),
  ]).then(
    ([settings, updateCheck, audio, markdownExport, stealth, shortcuts]) => {
      updateCheck.registerUpdateCheck();
      audio.registerAudioSettings();
      markdownExport.registerMarkdownExportSettings();
      stealth.registerStealthSettings();
      shortcuts.registerShortcutSettings();
      return settings;
    },
  );
