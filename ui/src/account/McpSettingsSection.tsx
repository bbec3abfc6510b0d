// The MCP section as the settings dialog shows it: the dialog has its own
// title and close button, so the section gets no header of its own.
import { McpSection } from './McpSection';

export default function McpSettingsSection() {
  return <McpSection />;
}
