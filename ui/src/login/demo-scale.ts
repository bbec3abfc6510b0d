// How large the overlay demo is drawn in its half of the sign-in screen.
export const DEMO_SIZE = { width: 400, height: 600 } as const;
const MAX_SCALE = 0.85;
const MIN_SCALE = 0.35;
const MARGIN_PX = 16;

// The smaller of 0.85 and what fits with a margin, never below 0.35, in
// thousandths; 0.85 while a size is unknown.
export function demoScale(width: number | undefined, height: number | undefined, demo = DEMO_SIZE): number {
  if (!width || !height) return MAX_SCALE;
  const fit = Math.min(MAX_SCALE, (width - MARGIN_PX) / demo.width, (height - MARGIN_PX) / demo.height);
  return Math.round(Math.max(MIN_SCALE, fit) * 1000) / 1000;
}

// The demo follows a pull at this share of the pointer's travel, once the
// pointer moved this far from the press.
export const PULL_FOLLOW = 0.35;
export const PULL_THRESHOLD_PX = 5;
export const SPRING_BACK = 'transform 500ms cubic-bezier(0.22, 1, 0.36, 1)';

// Presses on these never pull the demo.
export const NO_PULL_TARGETS = [
  'button',
  'input',
  'textarea',
  'select',
  'a',
  '[role="switch"]',
  '[role="tab"]',
  '[role="menuitem"]',
  '[data-demo-scroll]',
].join(',');
