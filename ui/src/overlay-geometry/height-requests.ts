// The room the overlay asks for: at least 640 CSS pixels while the coach
// answers, the default height once a meeting is cleared. Failures are ignored.
import { DEFAULT_HEIGHT, DEFAULT_WIDTH } from './geometry';
import { overlayWindowControl, type OverlayWindowControl } from './window-control';

export const COACH_HEIGHT = 640;

export async function requestCoachHeight(control: OverlayWindowControl = overlayWindowControl): Promise<void> {
  try {
    if (await control.usesNative()) {
      await control.requestOverlayHeight(COACH_HEIGHT, true);
      return;
    }
    const geometry = await control.readWindowGeometry();
    if (geometry.height < Math.round(COACH_HEIGHT * geometry.dpr)) await control.setLogicalSize(DEFAULT_WIDTH, COACH_HEIGHT);
  } catch {
    // The overlay keeps its size.
  }
}

export async function requestClearedHeight(control: OverlayWindowControl = overlayWindowControl): Promise<void> {
  try {
    if (await control.usesNative()) await control.requestOverlayHeight(DEFAULT_HEIGHT, false);
    else await control.setLogicalSize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
  } catch {
    // The overlay keeps its size.
  }
}
