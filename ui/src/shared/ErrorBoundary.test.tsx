import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountStrict, waitFor } from '../home/testing/render';
import { ErrorBoundary } from './ErrorBoundary';
import { LocalizationProvider } from './LocalizationProvider';

let unmount: (() => Promise<void>) | undefined;

afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  vi.restoreAllMocks();
});

function Broken(): never {
  throw new Error('view exploded');
}

describe('render-error page', { timeout: 30_000 }, () => {
  it('replaces a view that throws, in the UI language, and logs the error with the component stack', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    ({ unmount } = await mountStrict(
      <LocalizationProvider forcedLocale="de">
        <ErrorBoundary>
          <p id="sibling">kept?</p>
          <Broken />
        </ErrorBoundary>
      </LocalizationProvider>,
    ));
    const page = await waitFor(
      () => document.querySelector('[data-render-error] h1')?.textContent === 'Etwas ist schiefgelaufen' && document.querySelector('[data-render-error]'),
      'the translated error page',
    );
    expect(page.querySelector('p')?.textContent).toBe(
      'Fehler beim Laden. Starten Sie die App neu oder klicken Sie auf die Schaltfläche unten.',
    );
    expect(page.querySelector('button')?.textContent).toBe('Neu starten');
    expect(document.getElementById('sibling')).toBeNull();
    const logged = error.mock.calls.find((call) => call[0] === '[ErrorBoundary] поймана ошибка рендера:');
    expect((logged?.[1] as Error).message).toBe('view exploded');
    expect(logged?.[2]).toMatch(/Broken/);
  });
});
