// The render-error page: a view that fails to render is replaced by a short
// message and a reload button instead of a blank window. The home shell work
// gives it its final texts and look.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useLocalization } from './LocalizationProvider';

function RenderErrorPage() {
  const { t } = useLocalization();
  return (
    <div role="alert" className="flex min-h-screen flex-col items-center justify-center gap-3 p-6 text-center">
      <p className="text-base font-semibold">{t('Что-то пошло не так')}</p>
      <button
        type="button"
        className="rounded-lg bg-primary px-4 py-2 text-sm text-primary-foreground"
        onClick={() => window.location.reload()}
      >
        {t('Перезагрузить')}
      </button>
    </div>
  );
}

export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ui] render failed:', error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.failed ? <RenderErrorPage /> : this.props.children;
  }
}
