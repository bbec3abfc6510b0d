import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { PageFrame } from './PageFrame';
import type { WindowRole } from './window-role';

export function mountPage(role: WindowRole): Root {
  const container = document.getElementById('root');
  if (container === null) throw new Error('page has no #root element');
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <PageFrame role={role} />
    </StrictMode>,
  );
  return root;
}
