// Where the home shell gets the activation analytics of the account work,
// loaded on demand after a session is restored or a sign-in succeeds.
export interface ActivationAnalytics {
  reportFirstAppLaunchOnce(sub: string): unknown;
  retryPendingOnboardingCompletedOnce(sub: string): unknown;
}

export const loadActivationAnalytics = (): Promise<ActivationAnalytics | null> => import('../account/activation-analytics');
