// Deployment settings of the account views, fixed at build time: the maker's
// web site (relative avatar addresses, the password-reset page, the agent
// instruction), the support mail address and the backend's public origin
// (the MCP server address when the backend names none). Every default is
// this machine.
const env = import.meta.env as unknown as Record<string, string | undefined>;

function setting(name: string, fallback: string): string {
  const value = env[name];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

const withoutTrailingSlashes = (text: string) => text.replace(/\/+$/, '');

export const WEBSITE_ORIGIN = withoutTrailingSlashes(setting('VITE_WEBSITE_ORIGIN', 'https://localhost'));
export const SUPPORT_MAIL = setting('VITE_SUPPORT_MAIL', 'support@localhost');
export const BACKEND_PUBLIC_ORIGIN = withoutTrailingSlashes(setting('VITE_BACKEND_PUBLIC_ORIGIN', 'http://127.0.0.1:8787'));

export const PASSWORD_RESET_URL = `${WEBSITE_ORIGIN}/forgot-password`;
export const DEFAULT_MCP_URL = `${BACKEND_PUBLIC_ORIGIN}/api/mcp`;
