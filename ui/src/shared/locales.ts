// The UI languages, the rules that map any language tag onto them, the
// catalogues (one lazily loaded file per language, keyed by the Russian
// source text) with the built-in dotted texts over them, and the review
// pseudo-locale.
export type UiLocale = 'en' | 'es' | 'pt-BR' | 'de' | 'fr' | 'ja' | 'it' | 'ko' | 'ru';
export type Messages = Readonly<Record<string, string>>;

// Display order.
export const uiLocales: ReadonlyArray<{ tag: UiLocale; label: string }> = [
  { tag: 'en', label: 'English' },
  { tag: 'es', label: 'Español' },
  { tag: 'pt-BR', label: 'Português (Brasil)' },
  { tag: 'de', label: 'Deutsch' },
  { tag: 'fr', label: 'Français' },
  { tag: 'ja', label: '日本語' },
  { tag: 'it', label: 'Italiano' },
  { tag: 'ko', label: '한국어' },
  { tag: 'ru', label: 'Русский' },
];

export const PSEUDO_LOCALE = 'en-XA';

export function normalizeLocaleTag(text: string | null | undefined): UiLocale | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  const tag = text.trim().replace('_', '-').toLowerCase();
  if (tag === 'en-xa') return undefined;
  if (tag === 'pt' || tag === 'pt-br') return 'pt-BR';
  const whole = uiLocales.find((locale) => locale.tag.toLowerCase() === tag);
  if (whole) return whole.tag;
  const language = tag.split('-')[0];
  return uiLocales.find((locale) => locale.tag === language)?.tag;
}

// The interface language of a settings record.
export function localeOfSettings(settings: { ui_locale?: unknown } | null | undefined): UiLocale {
  const stored = settings?.ui_locale;
  return normalizeLocaleTag(typeof stored === 'string' ? stored : undefined) ?? 'en';
}

// The meeting prompt's review mode names its language in the address.
export function reviewLocaleFromUrl(search: string): string {
  const requested = new URLSearchParams(search).get('locale');
  if (requested === PSEUDO_LOCALE) return PSEUDO_LOCALE;
  return normalizeLocaleTag(requested) ?? 'ru';
}

// Shown before any catalogue is available, so English only.
export const bootTexts = {
  loading: 'Loading',
  error: 'An error occurred during loading. Restart the app or click the button below.',
  restart: 'Restart',
} as const;

type BuiltinKey =
  | 'transcript.draft'
  | 'language.section.label'
  | 'language.section.description'
  | 'language.ui.label'
  | 'language.ui.description'
  | 'language.speech.label'
  | 'language.speech.description'
  | 'language.output.label'
  | 'language.output.description'
  | 'errors.profile_load'
  | 'errors.profile_save'
  | 'errors.service_unavailable'
  | 'errors.auth_unavailable'
  | 'errors.internal_error'
  | 'meeting_prompt.timeout'
  | 'meeting_prompt.title'
  | 'meeting_prompt.description'
  | 'meeting_prompt.error_title'
  | 'meeting_prompt.error_description'
  | 'meeting_prompt.enabling'
  | 'meeting_prompt.retry'
  | 'meeting_prompt.enable'
  | 'meeting_prompt.not_now';

// Compiled in and merged over the loaded catalogue: a dotted key wins.
export const builtinMessages: Readonly<Record<UiLocale, Readonly<Record<BuiltinKey, string>>>> = {
  ru: {
    'transcript.draft': 'Черновик',
    'language.section.label': 'Языки',
    'language.section.description': 'Выберите языки интерфейса, транскрипта и ответов.',
    'language.ui.label': 'Язык интерфейса',
    'language.ui.description': 'На каком языке отображается приложение.',
    'language.speech.label': 'Язык распознавания',
    'language.speech.description': 'Какие языки звучат во время встречи.',
    'language.output.label': 'Язык ответов ассистента',
    'language.output.description': 'Язык подсказок, ответов на вопросы и сводок встреч.',
    'errors.profile_load': 'Не удалось загрузить профиль',
    'errors.profile_save': 'Не удалось сохранить профиль',
    'errors.service_unavailable': 'Сервис временно недоступен. Попробуйте позже.',
    'errors.auth_unavailable': 'Служба входа недоступна. Попробуйте позже.',
    'errors.internal_error': 'Что-то пошло не так. Код обращения: {request_id}',
    'meeting_prompt.timeout': 'Закроется через 15 секунд',
    'meeting_prompt.title': 'Похоже, началась встреча',
    'meeting_prompt.description': 'Включить ассистента, чтобы записать встречу?',
    'meeting_prompt.error_title': 'Не удалось включить ассистента',
    'meeting_prompt.error_description': 'Повторите или откройте приложение.',
    'meeting_prompt.enabling': 'Включаем',
    'meeting_prompt.retry': 'Повторить',
    'meeting_prompt.enable': 'Включить',
    'meeting_prompt.not_now': 'Не сейчас',
  },
  en: {
    'transcript.draft': 'Draft',
    'language.section.label': 'Languages',
    'language.section.description': 'Choose languages for the interface, transcript and answers.',
    'language.ui.label': 'Interface language',
    'language.ui.description': 'The language used throughout the app.',
    'language.speech.label': 'Speech recognition language',
    'language.speech.description': 'Languages spoken during the meeting.',
    'language.output.label': 'Assistant response language',
    'language.output.description': 'Language for tips, answers and meeting summaries.',
    'errors.profile_load': 'Could not load your profile',
    'errors.profile_save': 'Could not save your profile',
    'errors.service_unavailable': 'The service is temporarily unavailable. Try again later.',
    'errors.auth_unavailable': 'Sign-in is temporarily unavailable. Try again later.',
    'errors.internal_error': 'Something went wrong. Reference code: {request_id}',
    'meeting_prompt.timeout': 'Closes in 15 seconds',
    'meeting_prompt.title': 'It looks like a meeting has started',
    'meeting_prompt.description': 'Turn on the assistant to record the meeting?',
    'meeting_prompt.error_title': 'Could not turn on the assistant',
    'meeting_prompt.error_description': 'Try again or open the app.',
    'meeting_prompt.enabling': 'Turning on',
    'meeting_prompt.retry': 'Try again',
    'meeting_prompt.enable': 'Turn on',
    'meeting_prompt.not_now': 'Not now',
  },
  es: {
    'transcript.draft': 'Borrador',
    'language.section.label': 'Idiomas',
    'language.section.description': 'Elige los idiomas de la interfaz, la transcripción y las respuestas.',
    'language.ui.label': 'Idioma de la interfaz',
    'language.ui.description': 'El idioma que usa toda la aplicación.',
    'language.speech.label': 'Idioma de reconocimiento de voz',
    'language.speech.description': 'Idiomas que se hablan durante la reunión.',
    'language.output.label': 'Idioma de las respuestas del asistente',
    'language.output.description': 'Idioma de los consejos, las respuestas y los resúmenes de reuniones.',
    'errors.profile_load': 'No se pudo cargar tu perfil',
    'errors.profile_save': 'No se pudo guardar tu perfil',
    'errors.service_unavailable': 'El servicio no está disponible temporalmente. Inténtalo más tarde.',
    'errors.auth_unavailable': 'El inicio de sesión no está disponible temporalmente. Inténtalo más tarde.',
    'errors.internal_error': 'Algo salió mal. Código de referencia: {request_id}',
    'meeting_prompt.timeout': 'Se cerrará en 15 segundos',
    'meeting_prompt.title': 'Parece que ha empezado una reunión',
    'meeting_prompt.description': '¿Activar el asistente para grabar la reunión?',
    'meeting_prompt.error_title': 'No se pudo activar el asistente',
    'meeting_prompt.error_description': 'Inténtalo de nuevo o abre la aplicación.',
    'meeting_prompt.enabling': 'Activando',
    'meeting_prompt.retry': 'Reintentar',
    'meeting_prompt.enable': 'Activar',
    'meeting_prompt.not_now': 'Ahora no',
  },
  'pt-BR': {
    'transcript.draft': 'Rascunho',
    'language.section.label': 'Idiomas',
    'language.section.description': 'Escolha os idiomas da interface, da transcrição e das respostas.',
    'language.ui.label': 'Idioma da interface',
    'language.ui.description': 'O idioma usado em todo o aplicativo.',
    'language.speech.label': 'Idioma do reconhecimento de fala',
    'language.speech.description': 'Idiomas falados durante a reunião.',
    'language.output.label': 'Idioma das respostas do assistente',
    'language.output.description': 'Idioma das dicas, respostas e resumos de reuniões.',
    'errors.profile_load': 'Não foi possível carregar seu perfil',
    'errors.profile_save': 'Não foi possível salvar seu perfil',
    'errors.service_unavailable': 'O serviço está temporariamente indisponível. Tente novamente mais tarde.',
    'errors.auth_unavailable': 'O login está temporariamente indisponível. Tente novamente mais tarde.',
    'errors.internal_error': 'Algo deu errado. Código de referência: {request_id}',
    'meeting_prompt.timeout': 'Fecha em 15 segundos',
    'meeting_prompt.title': 'Parece que uma reunião começou',
    'meeting_prompt.description': 'Ativar o assistente para gravar a reunião?',
    'meeting_prompt.error_title': 'Não foi possível ativar o assistente',
    'meeting_prompt.error_description': 'Tente novamente ou abra o aplicativo.',
    'meeting_prompt.enabling': 'Ativando',
    'meeting_prompt.retry': 'Tentar novamente',
    'meeting_prompt.enable': 'Ativar',
    'meeting_prompt.not_now': 'Agora não',
  },
  de: {
    'transcript.draft': 'Entwurf',
    'language.section.label': 'Sprachen',
    'language.section.description': 'Wählen Sie die Sprachen für Oberfläche, Transkript und Antworten.',
    'language.ui.label': 'Sprache der Oberfläche',
    'language.ui.description': 'Die Sprache, in der die App angezeigt wird.',
    'language.speech.label': 'Sprache der Spracherkennung',
    'language.speech.description': 'Sprachen, die im Meeting gesprochen werden.',
    'language.output.label': 'Sprache der Assistenten-Antworten',
    'language.output.description': 'Sprache für Tipps, Antworten und Meeting-Zusammenfassungen.',
    'errors.profile_load': 'Ihr Profil konnte nicht geladen werden',
    'errors.profile_save': 'Ihr Profil konnte nicht gespeichert werden',
    'errors.service_unavailable': 'Der Dienst ist vorübergehend nicht verfügbar. Versuchen Sie es später erneut.',
    'errors.auth_unavailable': 'Die Anmeldung ist vorübergehend nicht verfügbar. Versuchen Sie es später erneut.',
    'errors.internal_error': 'Etwas ist schiefgelaufen. Referenzcode: {request_id}',
    'meeting_prompt.timeout': 'Schließt in 15 Sekunden',
    'meeting_prompt.title': 'Es sieht so aus, als hätte ein Meeting begonnen',
    'meeting_prompt.description': 'Assistenten einschalten, um das Meeting aufzuzeichnen?',
    'meeting_prompt.error_title': 'Der Assistent konnte nicht eingeschaltet werden',
    'meeting_prompt.error_description': 'Versuchen Sie es erneut oder öffnen Sie die App.',
    'meeting_prompt.enabling': 'Wird eingeschaltet',
    'meeting_prompt.retry': 'Erneut versuchen',
    'meeting_prompt.enable': 'Einschalten',
    'meeting_prompt.not_now': 'Nicht jetzt',
  },
  fr: {
    'transcript.draft': 'Brouillon',
    'language.section.label': 'Langues',
    'language.section.description': "Choisissez les langues de l'interface, de la transcription et des réponses.",
    'language.ui.label': "Langue de l'interface",
    'language.ui.description': "La langue utilisée dans toute l'application.",
    'language.speech.label': 'Langue de reconnaissance vocale',
    'language.speech.description': 'Langues parlées pendant la réunion.',
    'language.output.label': "Langue des réponses de l'assistant",
    'language.output.description': 'Langue des conseils, des réponses et des résumés de réunion.',
    'errors.profile_load': 'Impossible de charger votre profil',
    'errors.profile_save': "Impossible d'enregistrer votre profil",
    'errors.service_unavailable': 'Le service est temporairement indisponible. Réessayez plus tard.',
    'errors.auth_unavailable': 'La connexion est temporairement indisponible. Réessayez plus tard.',
    'errors.internal_error': "Une erreur s'est produite. Code de référence : {request_id}",
    'meeting_prompt.timeout': 'Se ferme dans 15 secondes',
    'meeting_prompt.title': 'Une réunion semble avoir commencé',
    'meeting_prompt.description': "Activer l'assistant pour enregistrer la réunion ?",
    'meeting_prompt.error_title': "Impossible d'activer l'assistant",
    'meeting_prompt.error_description': "Réessayez ou ouvrez l'application.",
    'meeting_prompt.enabling': 'Activation',
    'meeting_prompt.retry': 'Réessayer',
    'meeting_prompt.enable': 'Activer',
    'meeting_prompt.not_now': 'Pas maintenant',
  },
  ja: {
    'transcript.draft': '下書き',
    'language.section.label': '言語',
    'language.section.description': 'インターフェース、文字起こし、回答の言語を選択してください。',
    'language.ui.label': '表示言語',
    'language.ui.description': 'アプリ全体で使用する言語です。',
    'language.speech.label': '音声認識の言語',
    'language.speech.description': '会議中に話される言語です。',
    'language.output.label': 'アシスタントの回答言語',
    'language.output.description': 'ヒント、回答、会議の要約に使う言語です。',
    'errors.profile_load': 'プロフィールを読み込めませんでした',
    'errors.profile_save': 'プロフィールを保存できませんでした',
    'errors.service_unavailable': 'サービスは一時的に利用できません。後でもう一度お試しください。',
    'errors.auth_unavailable': 'サインインは一時的に利用できません。後でもう一度お試しください。',
    'errors.internal_error': '問題が発生しました。参照コード: {request_id}',
    'meeting_prompt.timeout': '15秒後に閉じます',
    'meeting_prompt.title': '会議が始まったようです',
    'meeting_prompt.description': 'アシスタントをオンにして会議を記録しますか？',
    'meeting_prompt.error_title': 'アシスタントをオンにできませんでした',
    'meeting_prompt.error_description': 'もう一度試すか、アプリを開いてください。',
    'meeting_prompt.enabling': 'オンにしています',
    'meeting_prompt.retry': '再試行',
    'meeting_prompt.enable': 'オンにする',
    'meeting_prompt.not_now': '今はしない',
  },
  it: {
    'transcript.draft': 'Bozza',
    'language.section.label': 'Lingue',
    'language.section.description': "Scegli le lingue dell'interfaccia, della trascrizione e delle risposte.",
    'language.ui.label': "Lingua dell'interfaccia",
    'language.ui.description': "La lingua usata in tutta l'app.",
    'language.speech.label': 'Lingua del riconoscimento vocale',
    'language.speech.description': 'Lingue parlate durante la riunione.',
    'language.output.label': "Lingua delle risposte dell'assistente",
    'language.output.description': 'Lingua per suggerimenti, risposte e riepiloghi delle riunioni.',
    'errors.profile_load': 'Impossibile caricare il profilo',
    'errors.profile_save': 'Impossibile salvare il profilo',
    'errors.service_unavailable': 'Il servizio è temporaneamente non disponibile. Riprova più tardi.',
    'errors.auth_unavailable': "L'accesso è temporaneamente non disponibile. Riprova più tardi.",
    'errors.internal_error': 'Qualcosa è andato storto. Codice di riferimento: {request_id}',
    'meeting_prompt.timeout': 'Si chiude tra 15 secondi',
    'meeting_prompt.title': 'Sembra che sia iniziata una riunione',
    'meeting_prompt.description': "Attivare l'assistente per registrare la riunione?",
    'meeting_prompt.error_title': "Impossibile attivare l'assistente",
    'meeting_prompt.error_description': "Riprova o apri l'app.",
    'meeting_prompt.enabling': 'Attivazione',
    'meeting_prompt.retry': 'Riprova',
    'meeting_prompt.enable': 'Attiva',
    'meeting_prompt.not_now': 'Non ora',
  },
  ko: {
    'transcript.draft': '초안',
    'language.section.label': '언어',
    'language.section.description': '인터페이스, 녹취록, 답변 언어를 선택하세요.',
    'language.ui.label': '인터페이스 언어',
    'language.ui.description': '앱 전체에서 사용하는 언어입니다.',
    'language.speech.label': '음성 인식 언어',
    'language.speech.description': '회의 중에 사용되는 언어입니다.',
    'language.output.label': '어시스턴트 응답 언어',
    'language.output.description': '팁, 답변, 회의 요약에 사용할 언어입니다.',
    'errors.profile_load': '프로필을 불러오지 못했습니다',
    'errors.profile_save': '프로필을 저장하지 못했습니다',
    'errors.service_unavailable': '서비스를 일시적으로 사용할 수 없습니다. 나중에 다시 시도하세요.',
    'errors.auth_unavailable': '로그인을 일시적으로 사용할 수 없습니다. 나중에 다시 시도하세요.',
    'errors.internal_error': '문제가 발생했습니다. 참조 코드: {request_id}',
    'meeting_prompt.timeout': '15초 후에 닫힙니다',
    'meeting_prompt.title': '회의가 시작된 것 같습니다',
    'meeting_prompt.description': '회의를 녹음하도록 어시스턴트를 켤까요?',
    'meeting_prompt.error_title': '어시스턴트를 켜지 못했습니다',
    'meeting_prompt.error_description': '다시 시도하거나 앱을 여세요.',
    'meeting_prompt.enabling': '켜는 중',
    'meeting_prompt.retry': '다시 시도',
    'meeting_prompt.enable': '켜기',
    'meeting_prompt.not_now': '나중에',
  },
};

// {name}: a letter or underscore, then letters, digits or underscores.
const PLACEHOLDER = /\{([A-Za-z_][A-Za-z0-9_]*)\}/g;

export type MessageValues = Readonly<Record<string, unknown>>;

// A placeholder whose value is missing (null or undefined) stays as written.
export function fillPlaceholders(text: string, values?: MessageValues): string {
  if (values === undefined) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = values[name];
    return value === null || value === undefined ? whole : String(value);
  });
}

export const pseudoAccents: Readonly<Record<string, string>> = {
  a: 'á', b: 'ƀ', c: 'ç', d: 'ð', e: 'ë', f: 'ƒ', g: 'ğ', h: 'ħ', i: 'ï', j: 'ĵ', k: 'ķ', l: 'ľ', m: 'ɱ',
  n: 'ñ', o: 'ö', p: 'þ', q: 'ʠ', r: 'ř', s: 'š', t: 'ŧ', u: 'ü', v: 'ṽ', w: 'ŵ', x: 'ẋ', y: 'ÿ', z: 'ž',
};

function accent(piece: string): string {
  return piece.replace(/[A-Za-z]/g, (letter) => {
    const lower = letter.toLowerCase();
    const replacement = pseudoAccents[lower] ?? letter;
    return letter === lower ? replacement : replacement.toUpperCase();
  });
}

// Accented letters, placeholders untouched, and a tail of tildes that makes
// room for the longer texts of real translations.
export function pseudoLocalize(text: string): string {
  let transformed = '';
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    transformed += accent(text.slice(last, match.index)) + match[0];
    last = match.index + match[0].length;
  }
  transformed += accent(text.slice(last));
  const tildes = '~'.repeat(Math.max(3, Math.ceil(0.3 * text.length)));
  return `［${transformed} ${tildes}］`;
}

const catalogModules = import.meta.glob<Record<string, string>>('../locales/*.json', { import: 'default' });

async function loadCatalogFile(tag: UiLocale): Promise<Record<string, string>> {
  const load = catalogModules[`../locales/${tag}.json`];
  if (load === undefined) throw new Error(`no catalogue for ${tag}`);
  return load();
}

// The catalogue of a UI language (or of the pseudo-locale) with the
// built-in dotted texts over it.
export async function loadCatalog(tag: string): Promise<Messages> {
  if (tag === PSEUDO_LOCALE) {
    const english = await loadCatalog('en');
    return Object.fromEntries(Object.entries(english).map(([key, text]) => [key, pseudoLocalize(text)]));
  }
  const locale = normalizeLocaleTag(tag);
  if (locale === undefined) throw new Error(`unknown UI language ${tag}`);
  return { ...(await loadCatalogFile(locale)), ...builtinMessages[locale] };
}
