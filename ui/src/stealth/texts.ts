// The stealth controls' texts (catalogue keys). The feature's own name is one
// catalogue entry; the sentences that carry it are keys of their own.
export const STEALTH_NAME = 'Невидимка';
export const HIDE_FROM_SHARING = 'Скрыть приложение от демонстрации экрана';
export const HEADER_TOOLTIP = 'Скрыть приложение от демонстрации экрана. Не видно в Zoom, Teams, Meet и на записи';
export const COULD_NOT_SWITCH = 'Не удалось переключить режим «Невидимка»';
export const COULD_NOT_READ = 'Не удалось узнать, включён ли режим «Невидимка»';
export const SETTINGS_ON = 'Сейчас ассистент не виден при записи и демонстрации экрана.';
export const SETTINGS_OFF = 'Сейчас ассистент виден при демонстрации экрана.';
export const OVERLAY_HELP =
  'Прячет приложение от посторонних глаз. Не видно на демонстрации экрана - ни в браузере, ни в Zoom, Teams, Meet и других. Скрывается из панели задач снизу и из Диспетчера задач во вкладке «Приложения».';
export const OVERLAY_DESCRIPTION = 'Скрыть на демонстрации экрана';
export const RETURN_SHORTCUT_UNAVAILABLE = 'Окно нельзя скрыть: сочетание возврата недоступно. Проверьте горячие клавиши в настройках.';
export const HINT_TITLE = 'Как вернуть окно';
export const HINT_TEXT =
  'Режим «Невидимка» включён: свёрнутое окно не появится ни на панели задач, ни в трее. Чтобы вернуть его, нажмите';
export const HINT_DONT_SHOW = 'Больше не показывать';
export const HINT_CANCEL = 'Отмена';
export const HINT_MINIMIZE = 'Свернуть';
// Where the program cannot keep its windows out of screen captures (the
// Linux build: its windows are browser tabs), the mode is only remembered.
export const LIMITED_SWITCH_LABEL = 'На этой системе окна видны при демонстрации экрана';
export const LIMITED_HELP =
  'Режим запоминается, но на этой системе окна приложения остаются видны при демонстрации экрана и на записи.';
export const LIMITED_SETTINGS_ON =
  'Режим включён, но на этой системе окна приложения остаются видны при демонстрации экрана и на записи.';
export const LIMITED_OVERLAY_DESCRIPTION = 'На этой системе окна не скрываются';
// Hidden from captures but still on the taskbar.
export const OVERLAY_HELP_CAPTURE_ONLY =
  'Прячет приложение от посторонних глаз. Не видно на демонстрации экрана - ни в браузере, ни в Zoom, Teams, Meet и других.';
