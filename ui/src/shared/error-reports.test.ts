import { afterEach, describe, expect, it, vi } from 'vitest';

const init = vi.fn();
vi.mock('@sentry/browser', () => ({ init }));

import { errorReportOptions, filterBreadcrumb, scrubToken, startErrorReports, windowTokenOf } from './error-reports';

const token = 'fedcba9876543210fedcba9876543210';

describe('error reports', () => {
  afterEach(() => init.mockClear());

  it('stay off with an empty DSN', async () => {
    await expect(startErrorReports('')).resolves.toBe(false);
    await expect(startErrorReports('   ')).resolves.toBe(false);
    expect(init).not.toHaveBeenCalled();
  });

  it('start with the release options when a DSN is set', async () => {
    await expect(startErrorReports('https://key@127.0.0.1:9/1')).resolves.toBe(true);
    expect(init).toHaveBeenCalledTimes(1);
    expect(init.mock.calls[0]?.[0]).toMatchObject({
      dsn: 'https://key@127.0.0.1:9/1',
      environment: 'production',
      release: '0.1.620',
      tracesSampleRate: 0.1,
    });
    expect(init.mock.calls[0]?.[0].dataCollection).toEqual({
      userInfo: false,
      cookies: false,
      httpHeaders: false,
      httpBodies: [],
      urlQueryParams: false,
    });
  });

  it.each(['ui.click', 'ui.input', 'navigation', 'console'])('drop %s breadcrumbs', (category) => {
    expect(filterBreadcrumb({ category, message: 'x' }, token)).toBeNull();
  });

  it('strip bodies from fetch and xhr breadcrumbs and keep the rest', () => {
    const crumb = filterBreadcrumb(
      { category: 'fetch', data: { url: '/api', request_body: 'secret', response_body_size: 12, status_code: 200 } },
      token,
    );
    expect(crumb).toEqual({ category: 'fetch', data: { url: '/api', status_code: 200 } });
    expect(filterBreadcrumb({ category: 'sentry.event', message: 'm' }, token)).toEqual({ category: 'sentry.event', message: 'm' });
  });

  it('never carry the window token', () => {
    const page = `http://127.0.0.1:4100/w/${token}/index.html`;
    expect(windowTokenOf(new URL(page).pathname)).toBe(token);
    const event = {
      request: { url: page },
      exception: { values: [{ stacktrace: { frames: [{ filename: `http://127.0.0.1:4100/w/${token}/assets/index.js` }] } }] },
      extra: { note: `token ${token}`, count: 3 },
    };
    const options = errorReportOptions('dsn', token);
    const scrubbed = JSON.stringify(options.beforeSend?.(event as never, {}));
    expect(scrubbed).not.toContain(token);
    expect(scrubbed).toContain('/w/<redacted>/index.html');
    expect(scrubToken({ n: 1, ok: true, list: [null] }, token)).toEqual({ n: 1, ok: true, list: [null] });
  });
});
