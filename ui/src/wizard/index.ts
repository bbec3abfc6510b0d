export { FirstRunOnboarding, type FirstRunOnboardingProps } from './FirstRunOnboarding';
export { FirstRunWizard } from './FirstRunWizard';
