// What the meeting prompt reads from its address. The program opens it with
// "theme" only; the other parameters drive a review of the prompt's states
// in which nothing is sent to the program.
export interface PromptQuery {
  theme: 'dark' | 'light' | 'system';
  review: boolean;
  // Review mode: where the first state comes from.
  state: string | null;
  busy: string | null;
  error: string | null;
  // "static=1" stops the countdown bar.
  static: boolean;
  // Review mode: the forced interface language.
  locale: string | undefined;
}

export function parsePromptQuery(search: string): PromptQuery {
  const params = new URLSearchParams(search);
  const theme = params.get('theme');
  const review = params.get('review') === '1';
  const locale = params.get('locale');
  return {
    theme: theme === 'dark' || theme === 'light' ? theme : 'system',
    review,
    state: review ? params.get('state') : null,
    busy: review ? params.get('busy') : null,
    error: review ? params.get('error') : null,
    static: params.get('static') === '1',
    locale: review && locale !== null && locale !== '' ? locale : undefined,
  };
}
