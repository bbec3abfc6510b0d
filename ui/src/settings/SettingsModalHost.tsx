// Mounted once on the home screen: shows the settings dialog when a view
// asks for it with openSettingsModal.
import { SettingsDialog } from './SettingsDialog';
import { closeSettingsModal, showSettingsSection, useSettingsModal } from './settings-modal-store';

export function SettingsModalHost() {
  const { open, section } = useSettingsModal();
  if (!open) return null;
  return <SettingsDialog section={section} onSection={showSettingsSection} onClose={closeSettingsModal} />;
}
