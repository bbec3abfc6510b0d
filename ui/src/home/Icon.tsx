// A Material Symbols Rounded glyph, named by its ligature.
import type { CSSProperties } from 'react';

export function Icon({ name, size = 20, filled = false }: { name: string; size?: number; filled?: boolean }) {
  const style: CSSProperties = {
    fontFamily: "'Material Symbols Rounded'",
    fontSize: size,
    lineHeight: 1,
    fontWeight: 400,
    fontStyle: 'normal',
    letterSpacing: 'normal',
    textTransform: 'none',
    whiteSpace: 'nowrap',
    fontFeatureSettings: "'liga'",
    ...(filled ? { fontVariationSettings: "'FILL' 1" } : {}),
    WebkitFontSmoothing: 'antialiased',
    display: 'inline-block',
    width: size,
    // A glyph keeps its size beside long texts in a flex row.
    flexShrink: 0,
    overflow: 'hidden',
  };
  return (
    <span aria-hidden="true" style={style}>
      {name}
    </span>
  );
}
