// A full-size canvas that draws one fragment shader over its container with
// OGL, every animation frame. WebGL 2 is required; without it, or when the
// shader does not link, starting fails with an error and leaves nothing
// behind. A lost context stops the drawing.
import { Mesh, Program, Renderer, Triangle } from 'ogl';

const VERTEX = `#version 300 es
in vec2 position;
void main() {
  gl_Position = vec4(position, 0.0, 1.0);
}
`;

type UniformValue = number | number[] | number[][];

export interface ShaderCanvasOptions {
  fragment: string;
  uniforms: Record<string, UniformValue>;
  // Called before every frame with the seconds since the start and the
  // canvas size in device pixels; returns the uniforms that change.
  frame: (seconds: number, size: [number, number]) => Record<string, UniformValue>;
  onLost: (reason: string) => void;
}

// Stops drawing and removes the canvas.
export type StopEffect = () => void;

const CONTEXT_ATTRIBUTES: WebGLContextAttributes = { alpha: true, premultipliedAlpha: true, antialias: true, depth: false };

export function startShaderCanvas(container: HTMLElement, options: ShaderCanvasOptions): StopEffect {
  if (typeof WebGL2RenderingContext === 'undefined') throw new Error('WebGL 2 is unavailable');
  const canvas = document.createElement('canvas');
  // Asked first so OGL never meets a missing context (it would log an error and throw).
  const probe = canvas.getContext('webgl2', CONTEXT_ATTRIBUTES);
  if (probe === null) throw new Error('WebGL 2 is unavailable');

  const dpr = Math.min(window.devicePixelRatio || 1, 2);
  const renderer = new Renderer({ canvas, alpha: true, premultipliedAlpha: true, antialias: true, depth: false, dpr, webgl: 2 });
  const gl = renderer.gl;
  gl.clearColor(0, 0, 0, 0);
  const uniforms = Object.fromEntries(Object.entries(options.uniforms).map(([name, value]) => [name, { value }]));
  const program = new Program(gl, { vertex: VERTEX, fragment: options.fragment, uniforms, transparent: true, depthTest: false });
  if (!gl.getProgramParameter(program.program, gl.LINK_STATUS)) {
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    throw new Error(`shader did not link: ${gl.getProgramInfoLog(program.program) ?? ''}`);
  }
  const mesh = new Mesh(gl, { geometry: new Triangle(gl), program });

  canvas.style.position = 'absolute';
  canvas.style.inset = '0';
  canvas.style.width = '100%';
  canvas.style.height = '100%';
  canvas.style.pointerEvents = 'none';
  canvas.setAttribute('aria-hidden', 'true');
  container.append(canvas);

  const resize = () => renderer.setSize(Math.max(1, container.clientWidth), Math.max(1, container.clientHeight));
  resize();
  const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(resize);
  observer?.observe(container);

  let frameId = 0;
  let stopped = false;
  const started = performance.now();
  const draw = (now: number) => {
    if (stopped) return;
    const changed = options.frame((now - started) / 1000, [gl.drawingBufferWidth, gl.drawingBufferHeight]);
    for (const [name, value] of Object.entries(changed)) {
      const uniform = program.uniforms[name];
      if (uniform !== undefined) uniform.value = value;
    }
    renderer.render({ scene: mesh });
    frameId = requestAnimationFrame(draw);
  };

  const stop = () => {
    if (stopped) return;
    stopped = true;
    cancelAnimationFrame(frameId);
    observer?.disconnect();
    canvas.removeEventListener('webglcontextlost', lost);
    canvas.remove();
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  };
  const lost = (event: Event) => {
    event.preventDefault();
    stop();
    options.onLost('WebGL context lost');
  };
  canvas.addEventListener('webglcontextlost', lost);
  frameId = requestAnimationFrame(draw);
  return stop;
}
