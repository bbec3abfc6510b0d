// Access of the user's own AI agents to the backend's MCP server: the
// access record, its requests and the ready-made instruction for an agent.
import { AGENT_PROMPT_TEXTS, TOOL_SIGNATURES, type PromptLanguage } from './agent-prompt-texts';
import { meetingsApiRequest } from './ipc';
import { DEFAULT_MCP_URL, WEBSITE_ORIGIN } from './site';

export { DEFAULT_MCP_URL };

export const PERMISSION_KEYS = ['allow_read_profiles_kb', 'allow_manage_profiles', 'allow_kb_write', 'allow_edit', 'allow_delete'] as const;
export type PermissionKey = (typeof PERMISSION_KEYS)[number];
export type McpPermissions = Record<PermissionKey, boolean>;

export const DEFAULT_MCP_PERMISSIONS: Readonly<McpPermissions> = {
  allow_read_profiles_kb: true,
  allow_manage_profiles: false,
  allow_kb_write: false,
  allow_edit: false,
  allow_delete: false,
};

// Titles and descriptions of the switches (catalogue keys), in the order shown.
export const PERMISSION_TEXTS: Readonly<Record<PermissionKey, { title: string; description: string }>> = {
  allow_read_profiles_kb: {
    title: 'Чтение профилей и базы знаний',
    description: 'Смотреть ваши профили, инструкции, шаблоны итогов и документы базы знаний.',
  },
  allow_manage_profiles: {
    title: 'Создание и изменение профилей',
    description: 'Создавать профили, менять инструкции ассистента, шаблоны итогов и переключать активный профиль.',
  },
  allow_kb_write: {
    title: 'Добавление и обновление базы знаний',
    description: 'Загружать новые документы и обновлять прайсы, скрипты и заметки в профилях.',
  },
  allow_edit: {
    title: 'Редактирование встреч и сводок',
    description: 'Переименовывать встречи, править и дополнять сводки после звонков.',
  },
  allow_delete: {
    title: 'Удаление данных',
    description: 'Удалять встречи, профили и документы из базы знаний.',
  },
};

export interface McpCredentials {
  url?: string;
  api_key?: string;
  enabled?: unknown;
  created_at?: string | null;
  permissions?: Partial<Record<PermissionKey, unknown>> | null;
  [field: string]: unknown;
}

export const MCP_KEY_PATH = '/api/mcp/key?auto_create=false';
export const MCP_ROTATE_PATH = '/api/mcp/key/rotate';
export const MCP_PERMISSIONS_PATH = '/api/mcp/permissions';

export function loadMcpCredentials(): Promise<McpCredentials | null> {
  return meetingsApiRequest<McpCredentials | null>('GET', MCP_KEY_PATH);
}

export function rotateMcpCredentials(): Promise<McpCredentials | null> {
  return meetingsApiRequest<McpCredentials | null>('POST', MCP_ROTATE_PATH);
}

export function patchMcpAccess(change: { enabled: boolean } | Partial<McpPermissions>): Promise<McpCredentials | null> {
  return meetingsApiRequest<McpCredentials | null>('PATCH', MCP_PERMISSIONS_PATH, change);
}

export const hasKey = (record: McpCredentials | null | undefined): boolean =>
  typeof record?.api_key === 'string' && record.api_key !== '';

// On when `enabled` says so; without a boolean `enabled`, when a key exists.
export function isAccessOn(record: McpCredentials | null | undefined): boolean {
  if (record === null || record === undefined) return false;
  if (typeof record.enabled === 'boolean') return record.enabled;
  return hasKey(record);
}

// The backend's switches over the defaults; anything but a boolean is ignored.
export function mergePermissions(given: McpCredentials['permissions']): McpPermissions {
  const merged: McpPermissions = { ...DEFAULT_MCP_PERMISSIONS };
  if (typeof given === 'object' && given !== null) {
    for (const key of PERMISSION_KEYS) {
      const value = given[key];
      if (typeof value === 'boolean') merged[key] = value;
    }
  }
  return merged;
}

const PROMPT_LANGUAGES: readonly PromptLanguage[] = ['ru', 'en', 'es', 'de', 'fr', 'it', 'ja', 'ko'];

export function promptLanguage(locale: string): PromptLanguage {
  if ((PROMPT_LANGUAGES as readonly string[]).includes(locale)) return locale as PromptLanguage;
  if (locale.startsWith('ru')) return 'ru';
  return 'en';
}

// The instruction a user hands to an AI agent: what the product is, what
// data it holds, how to connect with this key and which tools are open.
export function buildAgentPrompt(
  url: string,
  key: string,
  permissions: Partial<McpPermissions>,
  locale: string,
  site: string = WEBSITE_ORIGIN,
): string {
  const texts = AGENT_PROMPT_TEXTS[promptLanguage(locale)];
  const toolLines = [`${texts.headings.reads} ${TOOL_SIGNATURES.reads}`];
  for (const permission of PERMISSION_KEYS) {
    if (permissions[permission] === true) toolLines.push(`${texts.headings[permission]} ${TOOL_SIGNATURES[permission]}`);
  }
  return [
    texts.intro,
    '',
    texts.product + site,
    '',
    texts.dataTitle,
    ...texts.dataLines,
    '',
    texts.connection,
    `URL: ${url}`,
    `Authorization: Bearer ${key}`,
    '',
    texts.toolsTitle,
    ...toolLines,
    '',
    texts.closing,
  ].join('\n');
}
