// The right half's demo of the overlay during a meeting, scaled to fit and
// springy under the mouse. The overlay's own main view takes the place of
// the stand-in below once it exists.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { DEMO_SIZE, NO_PULL_TARGETS, PULL_FOLLOW, PULL_THRESHOLD_PX, SPRING_BACK, demoScale } from './demo-scale';

function useContainerSize(element: HTMLElement | null): [number | undefined, number | undefined] {
  const [size, setSize] = useState<[number | undefined, number | undefined]>([undefined, undefined]);
  useEffect(() => {
    if (element === null) return;
    const measure = () => setSize([element.clientWidth || undefined, element.clientHeight || undefined]);
    measure();
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', measure);
      return () => window.removeEventListener('resize', measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

function DemoStandIn() {
  return (
    <div
      data-placeholder="overlay-demo"
      className="flex h-full w-full flex-col overflow-hidden rounded-2xl border border-white/15 bg-white/10 shadow-2xl backdrop-blur-md"
    >
      <div className="flex h-10 items-center gap-2 border-b border-white/10 px-4">
        <span className="size-2.5 rounded-full bg-white/40" />
        <span className="h-2 w-24 rounded-full bg-white/25" />
      </div>
      <div className="flex flex-1 flex-col gap-3 p-4">
        {[72, 56, 84, 48, 66].map((width, index) => (
          <span key={index} className="h-3 rounded-full bg-white/15" style={{ width: `${width}%` }} />
        ))}
      </div>
    </div>
  );
}

export function OverlayDemo() {
  const [stage, setStage] = useState<HTMLDivElement | null>(null);
  const [width, height] = useContainerSize(stage);
  const scale = demoScale(width, height);
  const [offset, setOffset] = useState<[number, number]>([0, 0]);
  const [pulling, setPulling] = useState(false);
  const press = useRef<{ x: number; y: number; pointerId: number; moved: boolean } | null>(null);

  const release = () => {
    press.current = null;
    setPulling(false);
    setOffset([0, 0]);
  };

  useEffect(() => {
    window.addEventListener('blur', release);
    return () => window.removeEventListener('blur', release);
  }, []);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as Element).closest(NO_PULL_TARGETS) !== null) return;
    press.current = { x: event.clientX, y: event.clientY, pointerId: event.pointerId, moved: false };
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const pressed = press.current;
    if (pressed === null || pressed.pointerId !== event.pointerId) return;
    const dx = event.clientX - pressed.x;
    const dy = event.clientY - pressed.y;
    if (!pressed.moved) {
      if (Math.hypot(dx, dy) < PULL_THRESHOLD_PX) return;
      pressed.moved = true;
      setPulling(true);
      event.currentTarget.setPointerCapture?.(event.pointerId);
    }
    setOffset([dx * PULL_FOLLOW, dy * PULL_FOLLOW]);
  };

  return (
    <div ref={setStage} className="relative flex h-full w-full items-center justify-center" data-demo-scale={scale}>
      <div
        className="select-none"
        style={{
          width: DEMO_SIZE.width,
          height: DEMO_SIZE.height,
          flex: 'none',
          transform: `translate(${offset[0]}px, ${offset[1]}px) scale(${scale})`,
          transition: pulling ? 'none' : SPRING_BACK,
          cursor: pulling ? 'grabbing' : 'grab',
        }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={release}
        onPointerCancel={release}
      >
        <DemoStandIn />
      </div>
    </div>
  );
}
