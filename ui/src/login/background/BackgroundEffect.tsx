// The animated layer behind the sign-in screen's demo. Without WebGL, or
// when an effect fails, it switches itself off with a warning and the
// gradient beneath stays.
import { useEffect, useRef } from 'react';
import type { BackgroundVariant } from '../login-query';
import { AURORA_DEFAULTS, startAurora } from './aurora';
import { LIGHT_RAYS_DEFAULTS, startLightRays } from './light-rays';
import type { StopEffect } from './shader-canvas';

export const EFFECT_OFF_LABEL = '[login] background effect off:';

const starters: Record<Exclude<BackgroundVariant, 'gradient'>, (container: HTMLElement, onLost: (reason: string) => void) => StopEffect> = {
  aurora: (container, onLost) => startAurora(container, AURORA_DEFAULTS, onLost),
  lightrays: (container, onLost) => startLightRays(container, LIGHT_RAYS_DEFAULTS, onLost),
};

export function BackgroundEffect({ variant }: { variant: BackgroundVariant }) {
  const container = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = container.current;
    if (variant === 'gradient' || element === null) return;
    const warn = (reason: unknown) => console.warn(EFFECT_OFF_LABEL, reason);
    try {
      return starters[variant](element, warn);
    } catch (error) {
      warn(error);
      return undefined;
    }
  }, [variant]);

  return <div ref={container} data-background={variant} aria-hidden="true" className="pointer-events-none absolute inset-0" />;
}
