// Puts the account views where the home window shows them: the profile,
// security and MCP sections of the settings dialog (each loaded when it is
// first opened), and the report of a finished first-run wizard for the
// signed-in user. The account-deletion gate runs this, so it happens as
// soon as someone is signed in.
import { createElement, lazy, Suspense, useEffect, type ComponentType } from 'react';
import { useAuth } from '../home/auth';
import { accountGeneration } from '../shared/account-session';
import { setOnboardingCompletionReporter } from '../settings/seams';
import { registerSettingsSection } from '../settings/slots';
import { Spinner } from './Dialog';

function onDemand(load: () => Promise<{ default: ComponentType }>): ComponentType {
  const Section = lazy(load);
  return function OnDemandSection() {
    return createElement(Suspense, { fallback: createElement(Spinner) }, createElement(Section));
  };
}

export const ACCOUNT_SETTINGS_SECTIONS = [
  { id: 'profile', title: 'Профиль', order: 20, component: onDemand(() => import('./ProfileSection')) },
  { id: 'security', title: 'Безопасность', order: 30, component: onDemand(() => import('./SecuritySection')) },
  { id: 'mcp', title: 'MCP', order: 40, component: onDemand(() => import('./McpSettingsSection')) },
] as const;

let registered = false;

export function registerAccountSettingsSections(): void {
  if (registered) return;
  registered = true;
  for (const section of ACCOUNT_SETTINGS_SECTIONS) registerSettingsSection(section);
}

// While a user is signed in, a finished wizard is reported for that user,
// unless a sign-out came in between.
export function useAccountViewsRegistered(): void {
  const { user } = useAuth();
  const sub = user?.sub;
  useEffect(registerAccountSettingsSections, []);
  useEffect(() => {
    if (typeof sub !== 'string' || sub === '') return;
    const startedIn = accountGeneration();
    setOnboardingCompletionReporter(() => {
      if (accountGeneration() !== startedIn) return;
      import('./activation-analytics').then(
        (analytics) => analytics.reportOnboardingCompletedOnce(sub),
        (error: unknown) => console.warn('[onboarding] analytics did not load:', error),
      );
    });
    return () => setOnboardingCompletionReporter(() => {});
  }, [sub]);
}
