// Error reports of the overlay. The SDK loads in the background after the
// page has started; an empty DSN (the default of every build that does not
// set one) leaves it unloaded. Reports never carry the window token that the
// page address holds.
import type { Breadcrumb, BrowserOptions } from '@sentry/browser';

export const APP_RELEASE = '0.1.620';

const DROPPED_BREADCRUMBS = new Set(['ui.click', 'ui.input', 'navigation', 'console']);

const TOKEN_IN_PATH = /\/w\/[0-9a-f]{32}(?=[/?#]|$)/g;

function scrubText(text: string, token: string | undefined): string {
  let out = text.replace(TOKEN_IN_PATH, '/w/<redacted>');
  if (token !== undefined && token !== '') out = out.split(token).join('<redacted>');
  return out;
}

// Every text anywhere in the value, with the token taken out.
export function scrubToken<T>(value: T, token: string | undefined): T {
  if (typeof value === 'string') return scrubText(value, token) as T;
  if (Array.isArray(value)) return value.map((item: unknown) => scrubToken(item, token)) as T;
  if (typeof value === 'object' && value !== null) {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) out[key] = scrubToken(item, token);
    return out as T;
  }
  return value;
}

export function windowTokenOf(pathname: string): string | undefined {
  return /^\/w\/([0-9a-f]{32})\//.exec(pathname)?.[1];
}

export function filterBreadcrumb(breadcrumb: Breadcrumb, token: string | undefined): Breadcrumb | null {
  const category = breadcrumb.category ?? '';
  if (DROPPED_BREADCRUMBS.has(category)) return null;
  let crumb = breadcrumb;
  if ((category === 'fetch' || category === 'xhr') && crumb.data !== undefined) {
    const data = { ...crumb.data };
    delete data.request_body;
    delete data.response_body_size;
    crumb = { ...crumb, data };
  }
  return scrubToken(crumb, token);
}

export function errorReportOptions(dsn: string, token: string | undefined): BrowserOptions {
  return {
    dsn,
    environment: 'production',
    release: APP_RELEASE,
    tracesSampleRate: 0.1,
    // No personal data: no user fields, cookies, headers, bodies or query values.
    dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
    beforeBreadcrumb: (breadcrumb) => filterBreadcrumb(breadcrumb, token),
    beforeSend: (event) => scrubToken(event, token),
    beforeSendTransaction: (event) => scrubToken(event, token),
  };
}

export function configuredDsn(): string {
  return import.meta.env.VITE_ERROR_REPORT_DSN ?? '';
}

type ReportLevel = 'error' | 'warning' | 'info';
export interface ReportContext {
  level: ReportLevel;
  tags: { stage: string };
}

let running: typeof import('@sentry/browser') | undefined;

// A message to the error-reporting service; silent while it does not run
// and when sending fails.
export function reportMessage(text: string, context: ReportContext): void {
  try {
    running?.captureMessage(text, { level: context.level, tags: context.tags });
  } catch {
    // reports never disturb the page
  }
}

// Resolves true once the SDK runs; false when switched off or not loadable.
export async function startErrorReports(dsn: string = configuredDsn()): Promise<boolean> {
  if (dsn.trim() === '') return false;
  try {
    const sdk = await import('@sentry/browser');
    sdk.init(errorReportOptions(dsn, windowTokenOf(window.location.pathname)));
    running = sdk;
    return true;
  } catch (error) {
    console.warn('[overlay] error reports unavailable:', error);
    return false;
  }
}

// A handled failure worth knowing about, with its tags; nothing while the
// reports are off.
export function reportWarning(error: unknown, tags: Record<string, string>): void {
  try {
    running?.captureException(error, { level: 'warning', tags });
  } catch {
    // reports never disturb the page
  }
}
