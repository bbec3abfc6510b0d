import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Icon } from './Icon';

describe('Icon', () => {
  it('keeps its size in a row whose text is long: it never shrinks', () => {
    const host = document.createElement('div');
    host.innerHTML = renderToStaticMarkup(<Icon name="warning" size={18} />);
    const glyph = host.firstElementChild as HTMLElement;
    expect(glyph.style.flexShrink).toBe('0');
    expect(glyph.style.width).toBe('18px');
  });
});
