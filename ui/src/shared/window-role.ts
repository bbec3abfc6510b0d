// Each page is one window of the program; the role names that window.
export type WindowRole = 'main' | 'home' | 'meeting-prompt' | 'center-guide';

export const windowTitles: Record<WindowRole, string> = {
  main: 'Overlay',
  home: 'Home',
  'meeting-prompt': 'Meeting prompt',
  'center-guide': 'Center guide',
};
