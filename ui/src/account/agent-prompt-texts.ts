// The instruction for a user's AI agent, in eight languages. Tool names and
// signatures, data field names, "Me" and "Others", the protocol methods and
// the error code are the same in every language; only the prose changes.
// These are whole texts for the agent, not interface texts, so they are
// kept here rather than in the catalogues.

export interface AgentPromptTexts {
  intro: string;
  // Followed directly by the address of the maker's web site.
  product: string;
  dataTitle: string;
  dataLines: readonly [string, string, string];
  connection: string;
  toolsTitle: string;
  // Each followed by a blank and the tool signatures of its line.
  headings: {
    reads: string;
    allow_read_profiles_kb: string;
    allow_manage_profiles: string;
    allow_kb_write: string;
    allow_edit: string;
    allow_delete: string;
  };
  closing: string;
}

export const TOOL_SIGNATURES = {
  reads:
    'list_meetings(limit?), search_meetings(query), get_meeting_summary(meeting_id), get_meeting_transcript(meeting_id), export_meeting_markdown(meeting_id), get_account_info()',
  allow_read_profiles_kb: 'list_profiles(), get_profile(profile_id), list_kb_documents(profile_id), get_kb_document(profile_id, doc_id)',
  allow_manage_profiles:
    'create_profile(name, prompt?, notes_template?), update_profile(profile_id, name?, prompt?, notes_template?), set_active_profile(profile_id)',
  allow_kb_write: 'upsert_kb_document(profile_id, doc_name, text)',
  allow_edit: 'update_meeting(meeting_id, title?, summary?)',
  allow_delete: 'delete_meeting(meeting_id), delete_profile(profile_id), delete_kb_document(profile_id, doc_id)',
} as const;

export type PromptLanguage = 'ru' | 'en' | 'es' | 'de' | 'fr' | 'it' | 'ja' | 'ko';

export const AGENT_PROMPT_TEXTS: Readonly<Record<PromptLanguage, AgentPromptTexts>> = {
  en: {
    intro: 'Specification for connecting to the Brivaneth Remote MCP server.',
    product:
      'About Brivaneth: Brivaneth is a real-time desktop AI meeting assistant (Windows/macOS). It captures dual audio channels locally (user mic = speaker "Me", system/call audio = speaker "Others"), builds speaker-attributed transcripts, gives live call hints grounded in the active profile & its knowledge base, and creates structured post-call summaries. Full product details and capabilities: ',
    dataTitle: 'Account data structure:',
    dataLines: [
      '- Meetings: id, title, started_at, duration_sec, summary (summary text or JSON sections string), get_meeting_transcript returns lines ([{ speaker: "Me" | "Others", text }]).',
      '- Profiles (modes): id, name, prompt (assistant system instructions), notes_template ([{ title, hint }]), is_active, is_auto.',
      '- Per-profile Knowledge Base: doc_id, doc_name, extracted plain-text documents (PDF, DOCX, TXT, MD).',
    ],
    connection: 'Connection (Streamable HTTP JSON-RPC 2.0 POST; methods: initialize, tools/list, tools/call):',
    toolsTitle: 'Currently enabled tools for this key:',
    headings: {
      reads: '- Meetings & account (read):',
      allow_read_profiles_kb: '- Profiles & KB (read):',
      allow_manage_profiles: '- Profile management:',
      allow_kb_write: '- KB write:',
      allow_edit: '- Edit meetings:',
      allow_delete: '- Delete:',
    },
    closing:
      'Permissions are configured by the user in Settings -> MCP. Disabled tools return JSON-RPC error -32003. After connecting, call tools/list and list_meetings(limit: 5) to confirm live access.',
  },
  ru: {
    intro: 'Инструкция для подключения к удалённому MCP-серверу Brivaneth.',
    product:
      'О сервисе Brivaneth: это десктопный AI-ассистент для звонков и встреч в реальном времени (Windows/macOS). Приложение локально записывает два аудиопотока (микрофон пользователя = speaker "Me", системный звук собеседников = speaker "Others"), строит транскрипт с разделением ролей, подсказывает во время звонка с опорой на активный профиль и его базу знаний, а после завершения встречи формирует структурированную сводку. Подробнее о продукте и его возможностях: ',
    dataTitle: 'Структура данных в аккаунте:',
    dataLines: [
      '- Встречи (Meetings): id, title, started_at, duration_sec, summary (строка со сводкой - Markdown или JSON-разделы), get_meeting_transcript возвращает lines ([{ speaker: "Me" | "Others", text }]).',
      '- Профили (Profiles): id, name, prompt (системная инструкция ассистента для типа звонков), notes_template ([{ title, hint }] - разделы итоговой сводки), is_active, is_auto.',
      '- База знаний профилей (Knowledge Base): doc_id, doc_name, извлечённый текст загруженных файлов (PDF, DOCX, TXT, MD).',
    ],
    connection: 'Подключение (Streamable HTTP, JSON-RPC 2.0 POST; методы initialize, tools/list, tools/call):',
    toolsTitle: 'Открытые сейчас инструменты:',
    headings: {
      reads: '- Встречи и аккаунт (чтение):',
      allow_read_profiles_kb: '- Профили и база знаний (чтение):',
      allow_manage_profiles: '- Управление профилями:',
      allow_kb_write: '- Запись в базу знаний:',
      allow_edit: '- Редактирование встреч:',
      allow_delete: '- Удаление данных:',
    },
    closing:
      'Права доступа настраиваются пользователем в Настройки -> MCP. Для выключенных прав сервер возвращает JSON-RPC ошибку -32003. После подключения вызови tools/list и list_meetings(limit: 5).',
  },
  es: {
    intro: 'Especificación para conectarse al servidor MCP remoto de Brivaneth.',
    product:
      'Acerca de Brivaneth: Brivaneth es un asistente de IA de escritorio para reuniones en tiempo real (Windows/macOS). Captura localmente dos canales de audio (micrófono del usuario = speaker "Me", audio del sistema o de la llamada = speaker "Others"), genera transcripciones con cada intervención atribuida a su hablante, da sugerencias en directo durante la llamada basadas en el perfil activo y su base de conocimiento, y crea resúmenes estructurados al terminar la llamada. Detalles completos del producto y sus funciones: ',
    dataTitle: 'Estructura de los datos de la cuenta:',
    dataLines: [
      '- Reuniones (Meetings): id, title, started_at, duration_sec, summary (texto del resumen o cadena JSON con secciones), get_meeting_transcript devuelve lines ([{ speaker: "Me" | "Others", text }]).',
      '- Perfiles (Profiles): id, name, prompt (instrucciones de sistema del asistente), notes_template ([{ title, hint }]), is_active, is_auto.',
      '- Base de conocimiento de cada perfil (Knowledge Base): doc_id, doc_name, documentos extraídos como texto plano (PDF, DOCX, TXT, MD).',
    ],
    connection: 'Conexión (Streamable HTTP, JSON-RPC 2.0 POST; métodos: initialize, tools/list, tools/call):',
    toolsTitle: 'Herramientas habilitadas ahora para esta clave:',
    headings: {
      reads: '- Reuniones y cuenta (lectura):',
      allow_read_profiles_kb: '- Perfiles y base de conocimiento (lectura):',
      allow_manage_profiles: '- Gestión de perfiles:',
      allow_kb_write: '- Escritura en la base de conocimiento:',
      allow_edit: '- Edición de reuniones:',
      allow_delete: '- Eliminación de datos:',
    },
    closing:
      'El usuario configura los permisos en Configuración -> MCP. Las herramientas desactivadas devuelven el error JSON-RPC -32003. Después de conectarte, llama a tools/list y a list_meetings(limit: 5) para confirmar que el acceso funciona.',
  },
  de: {
    intro: 'Anleitung zur Verbindung mit dem entfernten MCP-Server von Brivaneth.',
    product:
      'Über Brivaneth: Brivaneth ist ein KI-Besprechungsassistent für den Desktop, der in Echtzeit arbeitet (Windows/macOS). Er nimmt lokal zwei Audiokanäle auf (Mikrofon des Nutzers = speaker "Me", System- bzw. Anrufton = speaker "Others"), erstellt Transkripte mit Zuordnung der Sprecher, gibt während des Gesprächs Live-Hinweise auf Grundlage des aktiven Profils und seiner Wissensdatenbank und erstellt nach dem Gespräch strukturierte Zusammenfassungen. Alle Details zum Produkt und seinen Funktionen: ',
    dataTitle: 'Datenstruktur des Kontos:',
    dataLines: [
      '- Besprechungen (Meetings): id, title, started_at, duration_sec, summary (Text der Zusammenfassung oder JSON-String mit Abschnitten), get_meeting_transcript liefert lines ([{ speaker: "Me" | "Others", text }]).',
      '- Profile (Profiles): id, name, prompt (Systemanweisungen des Assistenten), notes_template ([{ title, hint }]), is_active, is_auto.',
      '- Wissensdatenbank je Profil (Knowledge Base): doc_id, doc_name, als reiner Text extrahierte Dokumente (PDF, DOCX, TXT, MD).',
    ],
    connection: 'Verbindung (Streamable HTTP, JSON-RPC 2.0 POST; Methoden: initialize, tools/list, tools/call):',
    toolsTitle: 'Derzeit für diesen Schlüssel freigegebene Werkzeuge:',
    headings: {
      reads: '- Besprechungen und Konto (lesen):',
      allow_read_profiles_kb: '- Profile und Wissensdatenbank (lesen):',
      allow_manage_profiles: '- Profilverwaltung:',
      allow_kb_write: '- Schreiben in die Wissensdatenbank:',
      allow_edit: '- Besprechungen bearbeiten:',
      allow_delete: '- Daten löschen:',
    },
    closing:
      'Die Berechtigungen legt der Nutzer unter Einstellungen -> MCP fest. Deaktivierte Werkzeuge liefern den JSON-RPC-Fehler -32003. Rufe nach dem Verbinden tools/list und list_meetings(limit: 5) auf, um den Zugriff zu bestätigen.',
  },
  fr: {
    intro: 'Instructions de connexion au serveur MCP distant de Brivaneth.',
    product:
      'À propos de Brivaneth : Brivaneth est un assistant de réunion IA de bureau qui fonctionne en temps réel (Windows/macOS). Il capte localement deux canaux audio (micro de l’utilisateur = speaker "Me", son du système ou de l’appel = speaker "Others"), produit des transcriptions où chaque intervention est attribuée à son locuteur, donne des conseils en direct pendant l’appel en s’appuyant sur le profil actif et sa base de connaissances, et rédige des synthèses structurées après l’appel. Détails complets sur le produit et ses fonctions : ',
    dataTitle: 'Structure des données du compte :',
    dataLines: [
      '- Réunions (Meetings) : id, title, started_at, duration_sec, summary (texte de la synthèse ou chaîne JSON de sections), get_meeting_transcript renvoie lines ([{ speaker: "Me" | "Others", text }]).',
      '- Profils (Profiles) : id, name, prompt (instructions système de l’assistant), notes_template ([{ title, hint }]), is_active, is_auto.',
      '- Base de connaissances de chaque profil (Knowledge Base) : doc_id, doc_name, documents extraits en texte brut (PDF, DOCX, TXT, MD).',
    ],
    connection: 'Connexion (Streamable HTTP, JSON-RPC 2.0 POST ; méthodes : initialize, tools/list, tools/call) :',
    toolsTitle: 'Outils actuellement activés pour cette clé :',
    headings: {
      reads: '- Réunions et compte (lecture) :',
      allow_read_profiles_kb: '- Profils et base de connaissances (lecture) :',
      allow_manage_profiles: '- Gestion des profils :',
      allow_kb_write: '- Écriture dans la base de connaissances :',
      allow_edit: '- Modification des réunions :',
      allow_delete: '- Suppression des données :',
    },
    closing:
      'L’utilisateur règle les autorisations dans Paramètres -> MCP. Les outils désactivés renvoient l’erreur JSON-RPC -32003. Une fois connecté, appelle tools/list puis list_meetings(limit: 5) pour confirmer l’accès.',
  },
  it: {
    intro: 'Istruzioni per collegarsi al server MCP remoto di Brivaneth.',
    product:
      'Informazioni su Brivaneth: Brivaneth è un assistente IA desktop per le riunioni che lavora in tempo reale (Windows/macOS). Registra localmente due canali audio (microfono dell’utente = speaker "Me", audio di sistema o della chiamata = speaker "Others"), crea trascrizioni con ogni intervento attribuito al suo interlocutore, dà suggerimenti in diretta durante la chiamata basandosi sul profilo attivo e sulla sua base di conoscenza e, a chiamata conclusa, prepara riepiloghi strutturati. Tutti i dettagli sul prodotto e sulle sue funzioni: ',
    dataTitle: 'Struttura dei dati dell’account:',
    dataLines: [
      '- Riunioni (Meetings): id, title, started_at, duration_sec, summary (testo del riepilogo o stringa JSON con le sezioni), get_meeting_transcript restituisce lines ([{ speaker: "Me" | "Others", text }]).',
      '- Profili (Profiles): id, name, prompt (istruzioni di sistema dell’assistente), notes_template ([{ title, hint }]), is_active, is_auto.',
      '- Base di conoscenza di ogni profilo (Knowledge Base): doc_id, doc_name, documenti estratti come testo semplice (PDF, DOCX, TXT, MD).',
    ],
    connection: 'Connessione (Streamable HTTP, JSON-RPC 2.0 POST; metodi: initialize, tools/list, tools/call):',
    toolsTitle: 'Strumenti attualmente abilitati per questa chiave:',
    headings: {
      reads: '- Riunioni e account (lettura):',
      allow_read_profiles_kb: '- Profili e base di conoscenza (lettura):',
      allow_manage_profiles: '- Gestione dei profili:',
      allow_kb_write: '- Scrittura nella base di conoscenza:',
      allow_edit: '- Modifica delle riunioni:',
      allow_delete: '- Eliminazione dei dati:',
    },
    closing:
      'L’utente configura i permessi in Impostazioni -> MCP. Gli strumenti disattivati restituiscono l’errore JSON-RPC -32003. Dopo la connessione, chiama tools/list e list_meetings(limit: 5) per confermare l’accesso.',
  },
  ja: {
    intro: 'Brivaneth のリモート MCP サーバーへの接続手順です。',
    product:
      'Brivaneth について: Brivaneth はリアルタイムで動作するデスクトップ向けの AI 会議アシスタントです (Windows/macOS)。2 つの音声チャンネルをローカルで取り込み (ユーザーのマイク = speaker "Me"、システム/通話の音声 = speaker "Others")、話者ごとに分けた文字起こしを作成し、アクティブなプロファイルとそのナレッジベースに基づいて通話中にリアルタイムのヒントを出し、通話後には構造化された要約を作成します。製品と機能の詳細: ',
    dataTitle: 'アカウントのデータ構造:',
    dataLines: [
      '- 会議 (Meetings): id, title, started_at, duration_sec, summary (要約テキスト、またはセクションを表す JSON 文字列)、get_meeting_transcript は lines ([{ speaker: "Me" | "Others", text }]) を返します。',
      '- プロファイル (Profiles): id, name, prompt (アシスタントへのシステム指示), notes_template ([{ title, hint }]), is_active, is_auto。',
      '- プロファイルごとのナレッジベース (Knowledge Base): doc_id, doc_name, プレーンテキストとして抽出された文書 (PDF, DOCX, TXT, MD)。',
    ],
    connection: '接続 (Streamable HTTP、JSON-RPC 2.0 POST、メソッド: initialize, tools/list, tools/call):',
    toolsTitle: 'このキーで現在有効なツール:',
    headings: {
      reads: '- 会議とアカウント (読み取り):',
      allow_read_profiles_kb: '- プロファイルとナレッジベース (読み取り):',
      allow_manage_profiles: '- プロファイルの管理:',
      allow_kb_write: '- ナレッジベースへの書き込み:',
      allow_edit: '- 会議の編集:',
      allow_delete: '- データの削除:',
    },
    closing:
      '権限はユーザーが 設定 -> MCP で設定します。無効なツールは JSON-RPC エラー -32003 を返します。接続したら tools/list と list_meetings(limit: 5) を呼び出して、アクセスできることを確認してください。',
  },
  ko: {
    intro: 'Brivaneth 원격 MCP 서버 연결 안내입니다.',
    product:
      'Brivaneth 소개: Brivaneth는 실시간으로 동작하는 데스크톱 AI 회의 어시스턴트입니다(Windows/macOS). 두 개의 오디오 채널을 로컬에서 캡처하고(사용자 마이크 = speaker "Me", 시스템/통화 오디오 = speaker "Others"), 화자별로 구분된 녹취록을 만들며, 활성 프로필과 그 지식 베이스를 바탕으로 통화 중 실시간 힌트를 제공하고, 통화가 끝나면 구조화된 요약을 작성합니다. 제품과 기능에 대한 자세한 정보: ',
    dataTitle: '계정 데이터 구조:',
    dataLines: [
      '- 회의 (Meetings): id, title, started_at, duration_sec, summary(요약 텍스트 또는 섹션을 담은 JSON 문자열), get_meeting_transcript는 lines ([{ speaker: "Me" | "Others", text }])를 반환합니다.',
      '- 프로필 (Profiles): id, name, prompt(어시스턴트 시스템 지침), notes_template ([{ title, hint }]), is_active, is_auto.',
      '- 프로필별 지식 베이스 (Knowledge Base): doc_id, doc_name, 일반 텍스트로 추출된 문서(PDF, DOCX, TXT, MD).',
    ],
    connection: '연결(Streamable HTTP, JSON-RPC 2.0 POST, 메서드: initialize, tools/list, tools/call):',
    toolsTitle: '이 키로 현재 사용할 수 있는 도구:',
    headings: {
      reads: '- 회의 및 계정(읽기):',
      allow_read_profiles_kb: '- 프로필 및 지식 베이스(읽기):',
      allow_manage_profiles: '- 프로필 관리:',
      allow_kb_write: '- 지식 베이스 쓰기:',
      allow_edit: '- 회의 편집:',
      allow_delete: '- 데이터 삭제:',
    },
    closing:
      '권한은 사용자가 설정 -> MCP에서 지정합니다. 비활성화된 도구는 JSON-RPC 오류 -32003을 반환합니다. 연결한 뒤 tools/list와 list_meetings(limit: 5)를 호출해 접근이 되는지 확인하세요.',
  },
};
