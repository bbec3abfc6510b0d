// The render-error page: a view that fails to render is replaced, until the
// page is reloaded, by a short message and a restart button instead of a
// blank window. It serves the home window and the overlay. Its colours are
// fixed, not theme tokens, so it looks the same whatever broke.
import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from 'react';
import { useLocalization } from './LocalizationProvider';

export const RENDER_ERROR_TITLE = 'Что-то пошло не так';
export const RENDER_ERROR_TEXT = 'Ошибка загрузки. Перезапустите приложение или нажмите кнопку ниже.';
export const RENDER_ERROR_RESTART = 'Перезапустить';

const PAGE_BACKGROUND = '#fafafa';
const PAGE_TEXT = '#050a0f';
const BUTTON_BLUE = '#0247b9';

const layer: CSSProperties = {
  position: 'fixed',
  inset: 0,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  padding: 24,
  background: PAGE_BACKGROUND,
  color: PAGE_TEXT,
  fontFamily: "Onest, 'Noto Sans JP Variable', 'Noto Sans KR Variable', system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif",
  textAlign: 'center',
  zIndex: 2147483647,
};
const content: CSSProperties = { maxWidth: 360, width: '100%' };
const heading: CSSProperties = { margin: '0 0 8px', fontSize: 18, fontWeight: 600 };
const paragraph: CSSProperties = {
  margin: '0 0 20px',
  fontSize: 14,
  lineHeight: 1.5,
  color: `color-mix(in srgb, ${PAGE_TEXT} 55%, ${PAGE_BACKGROUND})`,
};
const button: CSSProperties = {
  height: 40,
  padding: '0 24px',
  borderRadius: 9999,
  border: 'none',
  fontSize: 14,
  fontWeight: 600,
  fontFamily: 'inherit',
  color: '#ffffff',
  background: BUTTON_BLUE,
  cursor: 'pointer',
};

export function RenderErrorPage({ onRestart = () => window.location.reload() }: { onRestart?: () => void }) {
  const { t } = useLocalization();
  return (
    <div role="alert" data-render-error="" style={layer}>
      <div style={content}>
        <h1 style={heading}>{t(RENDER_ERROR_TITLE)}</h1>
        <p style={paragraph}>{t(RENDER_ERROR_TEXT)}</p>
        <button type="button" style={button} onClick={onRestart}>
          {t(RENDER_ERROR_RESTART)}
        </button>
      </div>
    </div>
  );
}

export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ErrorBoundary] поймана ошибка рендера:', error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.failed ? <RenderErrorPage /> : this.props.children;
  }
}
