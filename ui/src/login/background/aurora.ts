// A slowly moving aurora over the top of its container: a band whose lower
// edge follows gradient noise, coloured along the width by three stops.
import { hexToRgb } from './colour';
import { startShaderCanvas, type StopEffect } from './shader-canvas';

export interface AuroraOptions {
  colorStops: [string, string, string];
  // Height of the band's waves (1 = the usual swing).
  amplitude: number;
  // Softness of the band's lower edge, 0…1.
  blend: number;
  // Time multiplier.
  speed: number;
}

export const AURORA_DEFAULTS: AuroraOptions = {
  colorStops: ['#fafafa', '#6d92d4', '#c2d6ef'],
  amplitude: 1,
  blend: 0.65,
  speed: 0.7,
};

const FRAGMENT = `#version 300 es
precision highp float;
uniform float uTime;
uniform float uAmplitude;
uniform float uBlend;
uniform vec3 uStops[3];
uniform vec2 uResolution;
out vec4 fragColor;

vec2 gradientAt(vec2 cell) {
  vec2 p = vec2(dot(cell, vec2(127.1, 311.7)), dot(cell, vec2(269.5, 183.3)));
  return -1.0 + 2.0 * fract(sin(p) * 43758.5453);
}

float gradientNoise(vec2 p) {
  vec2 cell = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = dot(gradientAt(cell), f);
  float b = dot(gradientAt(cell + vec2(1.0, 0.0)), f - vec2(1.0, 0.0));
  float c = dot(gradientAt(cell + vec2(0.0, 1.0)), f - vec2(0.0, 1.0));
  float d = dot(gradientAt(cell + vec2(1.0, 1.0)), f - vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

vec3 ramp(float x) {
  return x < 0.5 ? mix(uStops[0], uStops[1], x * 2.0) : mix(uStops[1], uStops[2], x * 2.0 - 1.0);
}

void main() {
  vec2 uv = gl_FragCoord.xy / uResolution;
  float wave = gradientNoise(vec2(uv.x * 2.2 + uTime * 0.12, uTime * 0.2));
  float edge = 0.62 - wave * 0.22 * uAmplitude;
  float softness = max(uBlend, 0.01) * 0.35;
  float band = smoothstep(edge - softness, edge + softness, uv.y);
  float shimmer = 0.7 + 0.3 * gradientNoise(vec2(uv.x * 9.0 - uTime * 0.3, uv.y * 1.5));
  float alpha = clamp(band * shimmer * 0.85, 0.0, 1.0);
  fragColor = vec4(ramp(uv.x) * alpha, alpha);
}
`;

export function startAurora(container: HTMLElement, options: AuroraOptions, onLost: (reason: string) => void): StopEffect {
  return startShaderCanvas(container, {
    fragment: FRAGMENT,
    uniforms: {
      uTime: 0,
      uAmplitude: options.amplitude,
      uBlend: options.blend,
      uStops: options.colorStops.map(hexToRgb),
      uResolution: [1, 1],
    },
    frame: (seconds, size) => ({ uTime: seconds * options.speed, uResolution: size }),
    onLost,
  });
}
