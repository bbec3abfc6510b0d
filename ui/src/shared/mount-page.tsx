import { StrictMode, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

// Renders a page's tree, in strict mode, into its "root" element.
export function mountPage(tree: ReactNode): Root {
  const container = document.getElementById('root');
  if (container === null) throw new Error('page has no #root element');
  const root = createRoot(container);
  root.render(<StrictMode>{tree}</StrictMode>);
  return root;
}
