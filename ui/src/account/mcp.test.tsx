import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AGENT_PROMPT_TEXTS, TOOL_SIGNATURES } from './agent-prompt-texts';
import { buildAgentPrompt, DEFAULT_MCP_PERMISSIONS, PERMISSION_KEYS, type McpCredentials } from './mcp';
import { McpSection } from './McpSection';
import {
  advance,
  button,
  click,
  hasText,
  installFakeProgram,
  mountSignedIn,
  removeFakeProgram,
  until,
  useFakeTimers,
  type FakeProgram,
  type Mounted,
} from './testing';

vi.mock('../home/account-seam', () => ({ loadActivationAnalytics: () => Promise.resolve(null) }));
vi.mock('sonner', () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }),
  Toaster: () => null,
}));

const URL_ = 'https://api.example.test/api/mcp';
const KEY = 'mcp_live_abc';
const SITE = 'https://site.example.test';
const ALL_ON = { allow_read_profiles_kb: true, allow_manage_profiles: true, allow_kb_write: true, allow_edit: true, allow_delete: true };

const ENGLISH_DEFAULT = `Specification for connecting to the Brivaneth Remote MCP server.

About Brivaneth: Brivaneth is a real-time desktop AI meeting assistant (Windows/macOS). It captures dual audio channels locally (user mic = speaker "Me", system/call audio = speaker "Others"), builds speaker-attributed transcripts, gives live call hints grounded in the active profile & its knowledge base, and creates structured post-call summaries. Full product details and capabilities: https://site.example.test

Account data structure:
- Meetings: id, title, started_at, duration_sec, summary (summary text or JSON sections string), get_meeting_transcript returns lines ([{ speaker: "Me" | "Others", text }]).
- Profiles (modes): id, name, prompt (assistant system instructions), notes_template ([{ title, hint }]), is_active, is_auto.
- Per-profile Knowledge Base: doc_id, doc_name, extracted plain-text documents (PDF, DOCX, TXT, MD).

Connection (Streamable HTTP JSON-RPC 2.0 POST; methods: initialize, tools/list, tools/call):
URL: https://api.example.test/api/mcp
Authorization: Bearer mcp_live_abc

Currently enabled tools for this key:
- Meetings & account (read): list_meetings(limit?), search_meetings(query), get_meeting_summary(meeting_id), get_meeting_transcript(meeting_id), export_meeting_markdown(meeting_id), get_account_info()
- Profiles & KB (read): list_profiles(), get_profile(profile_id), list_kb_documents(profile_id), get_kb_document(profile_id, doc_id)

Permissions are configured by the user in Settings -> MCP. Disabled tools return JSON-RPC error -32003. After connecting, call tools/list and list_meetings(limit: 5) to confirm live access.`;

const RUSSIAN_FULL = `Инструкция для подключения к удалённому MCP-серверу Brivaneth.

О сервисе Brivaneth: это десктопный AI-ассистент для звонков и встреч в реальном времени (Windows/macOS). Приложение локально записывает два аудиопотока (микрофон пользователя = speaker "Me", системный звук собеседников = speaker "Others"), строит транскрипт с разделением ролей, подсказывает во время звонка с опорой на активный профиль и его базу знаний, а после завершения встречи формирует структурированную сводку. Подробнее о продукте и его возможностях: https://site.example.test

Структура данных в аккаунте:
- Встречи (Meetings): id, title, started_at, duration_sec, summary (строка со сводкой - Markdown или JSON-разделы), get_meeting_transcript возвращает lines ([{ speaker: "Me" | "Others", text }]).
- Профили (Profiles): id, name, prompt (системная инструкция ассистента для типа звонков), notes_template ([{ title, hint }] - разделы итоговой сводки), is_active, is_auto.
- База знаний профилей (Knowledge Base): doc_id, doc_name, извлечённый текст загруженных файлов (PDF, DOCX, TXT, MD).

Подключение (Streamable HTTP, JSON-RPC 2.0 POST; методы initialize, tools/list, tools/call):
URL: https://api.example.test/api/mcp
Authorization: Bearer mcp_live_abc

Открытые сейчас инструменты:
- Встречи и аккаунт (чтение): list_meetings(limit?), search_meetings(query), get_meeting_summary(meeting_id), get_meeting_transcript(meeting_id), export_meeting_markdown(meeting_id), get_account_info()
- Профили и база знаний (чтение): list_profiles(), get_profile(profile_id), list_kb_documents(profile_id), get_kb_document(profile_id, doc_id)
- Управление профилями: create_profile(name, prompt?, notes_template?), update_profile(profile_id, name?, prompt?, notes_template?), set_active_profile(profile_id)
- Запись в базу знаний: upsert_kb_document(profile_id, doc_name, text)
- Редактирование встреч: update_meeting(meeting_id, title?, summary?)
- Удаление данных: delete_meeting(meeting_id), delete_profile(profile_id), delete_kb_document(profile_id, doc_id)

Права доступа настраиваются пользователем в Настройки -> MCP. Для выключенных прав сервер возвращает JSON-RPC ошибку -32003. После подключения вызови tools/list и list_meetings(limit: 5).`;

describe('buildAgentPrompt', () => {
  it('writes the English instruction with the default permissions', () => {
    expect(buildAgentPrompt(URL_, KEY, DEFAULT_MCP_PERMISSIONS, 'en', SITE)).toBe(ENGLISH_DEFAULT);
  });

  it('writes the Russian instruction with every permission', () => {
    expect(buildAgentPrompt(URL_, KEY, ALL_ON, 'ru', SITE)).toBe(RUSSIAN_FULL);
  });

  it.each(['pt-BR', 'uk', 'zz'])('gives %s the English text', (locale) => {
    expect(buildAgentPrompt(URL_, KEY, DEFAULT_MCP_PERMISSIONS, locale, SITE)).toBe(ENGLISH_DEFAULT);
  });

  it('takes Russian for any Russian tag and each language of its own', () => {
    expect(buildAgentPrompt(URL_, KEY, ALL_ON, 'ru-RU', SITE)).toBe(RUSSIAN_FULL);
    for (const language of ['es', 'de', 'fr', 'it', 'ja', 'ko'] as const) {
      const text = buildAgentPrompt(URL_, KEY, ALL_ON, language, SITE);
      expect(text.split('\n')[0], language).toBe(AGENT_PROMPT_TEXTS[language].intro);
      // What an agent relies on is the same in every language.
      for (const fixed of [...Object.values(TOOL_SIGNATURES), `URL: ${URL_}`, `Authorization: Bearer ${KEY}`, '-32003', '"Me" | "Others"', SITE])
        expect(text, `${language}: ${fixed}`).toContain(fixed);
    }
  });

  it('lists the tool lines of the permissions that are on, in their fixed order', () => {
    const text = buildAgentPrompt(URL_, KEY, { allow_delete: true, allow_kb_write: true }, 'en', SITE);
    const lines = text.split('\n');
    const first = lines.indexOf('Currently enabled tools for this key:') + 1;
    const tools = lines.slice(first, lines.indexOf('', first));
    expect(tools.map((line) => line.slice(0, line.indexOf(':')))).toEqual([
      '- Meetings & account (read)',
      '- KB write',
      '- Delete',
    ]);
  });
});

describe('the MCP section', () => {
  let program: FakeProgram;
  let view: Mounted | undefined;
  let answers: Record<string, (args: Record<string, unknown>) => unknown>;
  let clipboard: string[];

  beforeEach(() => {
    useFakeTimers();
    program = installFakeProgram();
    answers = {};
    program.on('meetings_api_request', (args) => {
      const answer = answers[`${args.method} ${args.path}`];
      if (answer === undefined) throw 'HTTP 404: none';
      return answer(args);
    });
    clipboard = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void clipboard.push(text) },
    });
    for (const fn of [vi.mocked(toast), vi.mocked(toast.success), vi.mocked(toast.error)]) fn.mockClear();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(async () => {
    await view?.unmount();
    view = undefined;
    removeFakeProgram();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const load = (record: McpCredentials | null) => {
    answers['GET /api/mcp/key?auto_create=false'] = () => record;
  };
  const keyField = () => document.querySelectorAll<HTMLInputElement>('input[readonly]')[1];
  const switchOf = (title: string) => {
    const label = [...document.querySelectorAll('p')].find((p) => p.textContent === title);
    return document.querySelector<HTMLButtonElement>(`[role="switch"][aria-labelledby="${label?.id}"]`);
  };
  const patches = () => program.argsOf('meetings_api_request').filter((args) => args.method === 'PATCH');

  async function open(): Promise<void> {
    view = await mountSignedIn(program, <McpSection />);
    await until(() => !document.querySelector('pre')?.textContent?.includes('Загрузка') || hasText('Повторить'), 'the first load');
  }

  it.each([
    ['a key was issued before', '2024-05-01T00:00:00Z', 'Доступ отключён - включите MCP выше'],
    ['no key was ever issued', null, 'Появится после включения MCP'],
  ])('shows access off when %s', async (_name, createdAt, keyText) => {
    load({ url: URL_, api_key: '', enabled: false, created_at: createdAt, permissions: {} });
    await open();
    expect(switchOf('Включить MCP')?.getAttribute('aria-checked')).toBe('false');
    expect(keyField()?.value).toBe(keyText);
    expect(hasText('MCP выключен. Включите доступ выше')).toBe(true);
    expect(button('Скопировать URL сервера')?.disabled).toBe(true);
    expect(button('Скопировать ключ доступа')?.disabled).toBe(true);
    expect(button('Скопировать инструкцию для агента')?.disabled).toBe(true);
    expect(switchOf('Удаление данных')?.disabled).toBe(true);
  });

  it('counts an answer with neither a key nor "enabled" false as a failure and offers a retry', async () => {
    load({ url: URL_, created_at: null });
    await open();
    await until(() => hasText('Повторить'), 'the retry');
    expect(switchOf('Включить MCP')?.disabled).toBe(true);
    load({ url: URL_, api_key: KEY, created_at: '2024-05-01', permissions: { allow_edit: true } });
    await click(button('Повторить'));
    await until(() => keyField()?.value === KEY, 'the key');
    expect(switchOf('Редактирование встреч и сводок')?.getAttribute('aria-checked')).toBe('true');
    expect(switchOf('Чтение профилей и базы знаний')?.getAttribute('aria-checked')).toBe('true') /* default merged under */;
  });

  it('stays off when switching on answers without a key', async () => {
    load({ url: URL_, api_key: '', enabled: false, created_at: null });
    answers['PATCH /api/mcp/permissions'] = () => ({ enabled: true });
    await open();
    await click(switchOf('Включить MCP') ?? undefined, 'the switch');
    expect(patches()[0]?.body).toEqual({ enabled: true });
    expect(vi.mocked(toast.error)).toHaveBeenCalledWith('Настройка не сохранилась');
    expect(switchOf('Включить MCP')?.getAttribute('aria-checked')).toBe('false');
  });

  it('switches on with the answer and shows the instruction with the new key', async () => {
    load({ url: URL_, api_key: '', enabled: false, created_at: null });
    answers['PATCH /api/mcp/permissions'] = () => ({ api_key: KEY, enabled: true, created_at: '2024-06-01' });
    await open();
    await click(switchOf('Включить MCP') ?? undefined, 'the switch');
    expect(switchOf('Включить MCP')?.getAttribute('aria-checked')).toBe('true');
    expect(keyField()?.value).toBe(KEY);
    expect(document.querySelector('pre')?.textContent).toContain(`Authorization: Bearer ${KEY}`);
  });

  it('flips a refused permission back and keeps an accepted one', async () => {
    load({ url: URL_, api_key: KEY, created_at: '2024-05-01', permissions: {} });
    let refuse = true;
    answers['PATCH /api/mcp/permissions'] = (args) => {
      if (refuse) throw 'HTTP 500: no';
      return { permissions: { ...DEFAULT_MCP_PERMISSIONS, ...(args.body as object) } };
    };
    await open();
    await click(switchOf('Удаление данных') ?? undefined, 'the permission');
    expect(patches()[0]?.body).toEqual({ allow_delete: true });
    expect(switchOf('Удаление данных')?.getAttribute('aria-checked')).toBe('false');
    expect(vi.mocked(toast.error)).toHaveBeenCalledWith('Настройка не сохранилась');

    refuse = false;
    await click(switchOf('Удаление данных') ?? undefined, 'the permission');
    expect(switchOf('Удаление данных')?.getAttribute('aria-checked')).toBe('true');
    expect(vi.mocked(toast.success)).toHaveBeenCalledWith('Права доступа сохранены', { id: 'mcp-permissions' });
    // The accepted permission lists the delete tools (the prompt's language
    // follows the locale the page has read by then).
    expect(document.querySelector('pre')?.textContent).toContain(': delete_meeting(meeting_id)');
  });

  it('copies the key, marks its button for two seconds, and rotates the key after asking', async () => {
    load({ url: URL_, api_key: KEY, enabled: true, created_at: '2024-05-01', permissions: {} });
    answers['POST /api/mcp/key/rotate'] = () => ({ url: URL_, api_key: 'mcp_live_new', enabled: true, created_at: '2024-07-01' });
    await open();
    await click(button('Скопировать ключ доступа'));
    expect(clipboard).toEqual([KEY]);
    expect(button('Скопировать ключ доступа')?.title).toBe('Скопировано');
    await advance(1_999);
    expect(button('Скопировать ключ доступа')?.dataset.copied).toBe('true');
    await advance(1);
    expect(button('Скопировать ключ доступа')?.title).toBe('Скопировать');

    await click(button('Обновить ключ'));
    await until(() => hasText('Обновить ключ доступа?'), 'the question');
    await click(button('Обновить'));
    await until(() => keyField()?.value === 'mcp_live_new', 'the new key');
    expect(vi.mocked(toast.success)).toHaveBeenCalledWith('Ключ обновлён');
  });

  it('keeps the old key when the rotation answers without one', async () => {
    load({ url: URL_, api_key: KEY, enabled: true, created_at: '2024-05-01', permissions: {} });
    answers['POST /api/mcp/key/rotate'] = () => ({ url: URL_ });
    await open();
    await click(button('Обновить ключ'));
    await click(button('Обновить'));
    expect(keyField()?.value).toBe(KEY);
    expect(vi.mocked(toast.error)).toHaveBeenCalledWith('Не удалось выполнить действие. Повторите попытку.');
  });

  it('lists the five permissions in their order', async () => {
    load({ url: URL_, api_key: KEY, permissions: {} });
    await open();
    const titles = [...document.querySelectorAll('[role="switch"]')].map(
      (element) => document.getElementById(element.getAttribute('aria-labelledby') ?? '')?.textContent,
    );
    expect(titles.slice(1)).toHaveLength(PERMISSION_KEYS.length);
    expect(titles.slice(1)[0]).toBe('Чтение профилей и базы знаний');
    expect(titles.slice(1)[4]).toBe('Удаление данных');
  });
});
