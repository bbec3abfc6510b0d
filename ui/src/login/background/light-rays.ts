// White light rays falling from the top centre of the container, leaning a
// little towards the mouse pointer.
import { hexToRgb } from './colour';
import { startShaderCanvas, type StopEffect } from './shader-canvas';

export interface LightRaysOptions {
  colour: string;
  speed: number;
  // Higher keeps the light closer to the straight-down direction.
  spread: number;
  // How far the rays reach, in container widths.
  length: number;
  // Distance, in container widths, over which the rays fade to half.
  fadeDistance: number;
  // 0 = grey, 1 = the colour as given.
  saturation: number;
  // 0 = the rays ignore the pointer, 1 = they point straight at it.
  mouseInfluence: number;
}

export const LIGHT_RAYS_DEFAULTS: LightRaysOptions = {
  colour: '#ffffff',
  speed: 1,
  spread: 2.2,
  length: 5,
  fadeDistance: 2,
  saturation: 1,
  mouseInfluence: 0.18,
};

const FRAGMENT = `#version 300 es
precision highp float;
uniform float uTime;
uniform vec2 uResolution;
uniform vec3 uColour;
uniform float uSpread;
uniform float uLength;
uniform float uFade;
uniform float uSaturation;
uniform vec2 uPointer;
uniform float uInfluence;
out vec4 fragColor;

// Brightness of the rays of one source along one direction.
float rays(vec2 source, vec2 aim, vec2 point, float seedA, float seedB, float speed) {
  vec2 toPoint = point - source;
  float cosine = dot(normalize(toPoint), aim);
  float spread = pow(max(cosine, 0.0), 1.0 / max(uSpread, 0.01));
  float distance = length(toPoint);
  float reach = clamp((uLength * uResolution.x - distance) / (uLength * uResolution.x), 0.0, 1.0);
  float fade = clamp((uFade * uResolution.x - distance) / (uFade * uResolution.x), 0.5, 1.0);
  float pattern = 0.45 + 0.15 * sin(cosine * seedA + uTime * speed) + 0.2 * cos(-cosine * seedB + uTime * speed * 0.7);
  return clamp(pattern, 0.0, 1.0) * spread * reach * fade;
}

void main() {
  vec2 point = vec2(gl_FragCoord.x, uResolution.y - gl_FragCoord.y);
  vec2 source = vec2(uResolution.x * 0.5, -uResolution.y * 0.2);
  vec2 down = vec2(0.0, 1.0);
  vec2 towardPointer = normalize(uPointer * uResolution - source);
  vec2 aim = normalize(mix(down, towardPointer, uInfluence));
  float light = rays(source, aim, point, 36.22, 21.11, 1.5) * 0.5 + rays(source, aim, point, 22.4, 18.02, 1.1) * 0.4;
  float brightness = 1.0 - point.y / uResolution.y;
  light *= 0.3 + 0.7 * brightness;
  vec3 colour = uColour * light;
  float grey = dot(colour, vec3(0.299, 0.587, 0.114));
  colour = mix(vec3(grey), colour, uSaturation);
  float alpha = clamp(light, 0.0, 1.0);
  fragColor = vec4(colour, alpha);
}
`;

export function startLightRays(container: HTMLElement, options: LightRaysOptions, onLost: (reason: string) => void): StopEffect {
  // The pointer in 0…1 of the container (top left 0,0), eased toward its target.
  const target: [number, number] = [0.5, 0.5];
  const pointer: [number, number] = [0.5, 0.5];
  const follow = (event: MouseEvent) => {
    const box = container.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return;
    target[0] = (event.clientX - box.left) / box.width;
    target[1] = (event.clientY - box.top) / box.height;
  };
  window.addEventListener('mousemove', follow);
  let stop: StopEffect;
  try {
    stop = startShaderCanvas(container, {
      fragment: FRAGMENT,
      uniforms: {
        uTime: 0,
        uResolution: [1, 1],
        uColour: hexToRgb(options.colour),
        uSpread: options.spread,
        uLength: options.length,
        uFade: options.fadeDistance,
        uSaturation: options.saturation,
        uPointer: [0.5, 0.5],
        uInfluence: options.mouseInfluence,
      },
      frame: (seconds, size) => {
        pointer[0] += (target[0] - pointer[0]) * 0.08;
        pointer[1] += (target[1] - pointer[1]) * 0.08;
        return { uTime: seconds * options.speed, uResolution: size, uPointer: [pointer[0], pointer[1]] };
      },
      onLost,
    });
  } catch (error) {
    window.removeEventListener('mousemove', follow);
    throw error;
  }
  return () => {
    window.removeEventListener('mousemove', follow);
    stop();
  };
}
