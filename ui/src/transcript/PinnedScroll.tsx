// The overlay tabs' scroll container. It follows the bottom while content
// grows; when a new last item carrying a pin key appears it instead brings
// that item's top to the top of the view and holds it there while the item
// grows (a spacer below makes room), until the user scrolls on their own.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';

export const BOTTOM_SLACK_PX = 1;
export const SCROLLBAR_ZONE_PX = 6;
export const PIN_SETTLE_MS = 800;
export const FOLLOW_SETTLE_MS = 80;

const DOWN_KEYS = new Set(['ArrowDown', 'PageDown', 'End']);
const NAVIGATION_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

// Whether a key press scrolls the view by itself (and so is the user's own scrolling).
export function isUserScrollKey(event: Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'target'>): boolean {
  const { key } = event;
  if (!NAVIGATION_KEYS.has(key) || event.altKey) return false;
  const element = event.target instanceof HTMLElement ? event.target : null;
  if (element !== null && (element.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName))) return false;
  if (key === ' ' && element?.tagName === 'BUTTON') return false;
  if (event.ctrlKey && key !== 'Home' && key !== 'End') return false;
  if (event.metaKey && !['Home', 'End', 'ArrowUp', 'ArrowDown'].includes(key)) return false;
  return true;
}

interface Pin {
  key: string;
  startedAt: number;
  last: { top: number; height: number; view: number } | null;
}

export interface PinnedScrollProps {
  active?: boolean;
  stuckAtStart?: boolean;
  children: ReactNode;
  viewRef?: RefObject<HTMLDivElement | null>;
  viewAttributes?: Record<string, string>;
  className?: string;
  // Told when following the bottom starts or stops.
  onFollowingChange?: (following: boolean) => void;
  // Every scroll of the view.
  onScroll?: (view: HTMLDivElement) => void;
}

export function PinnedScroll({
  active = true,
  stuckAtStart = true,
  children,
  viewRef,
  viewAttributes,
  className = '',
  onFollowingChange,
  onScroll,
}: PinnedScrollProps) {
  const { t } = useLocalization();
  const ownView = useRef<HTMLDivElement>(null);
  const view = viewRef ?? ownView;
  const content = useRef<HTMLDivElement>(null);
  const spacer = useRef<HTMLDivElement>(null);
  const following = useRef(stuckAtStart);
  const pin = useRef<Pin | null>(null);
  const seenKey = useRef<string | null | undefined>(undefined);
  const ownScrollUntil = useRef(0);
  const [atBottom, setAtBottom] = useState(true);
  const followChanged = useRef(onFollowingChange);
  followChanged.current = onFollowingChange;

  const setFollowing = useCallback((next: boolean) => {
    if (following.current === next) return;
    following.current = next;
    followChanged.current?.(next);
  }, []);

  const measureBottom = useCallback(() => {
    const element = view.current;
    if (element === null) return;
    setAtBottom(element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK_PX);
  }, [view]);

  const setSpacer = (height: number) => {
    if (spacer.current !== null) spacer.current.style.minHeight = `${Math.max(0, height)}px`;
  };

  const endPin = useCallback(() => {
    pin.current = null;
  }, []);

  const pinnedItem = (element: HTMLDivElement, key: string): HTMLElement | null =>
    [...element.querySelectorAll<HTMLElement>('[data-pin-key]')].find((item) => item.dataset.pinKey === key) ?? null;

  // Where the item's top is, in the view's scroll coordinates.
  const itemTop = (element: HTMLDivElement, item: HTMLElement) =>
    item.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop;

  const holdPin = useCallback(() => {
    const element = view.current;
    const current = pin.current;
    if (element === null || current === null) return;
    const item = pinnedItem(element, current.key);
    if (item === null) return;
    const top = itemTop(element, item);
    const height = item.getBoundingClientRect().height;
    const measured = { top, height, view: element.clientHeight };
    const moved =
      current.last !== null && (current.last.top !== measured.top || current.last.height !== measured.height || current.last.view !== measured.view);
    current.last = measured;
    setSpacer(element.clientHeight - height);
    if (Math.abs(element.scrollTop - top) <= BOTTOM_SLACK_PX) return;
    if (moved || Date.now() - current.startedAt >= PIN_SETTLE_MS) {
      ownScrollUntil.current = Date.now() + FOLLOW_SETTLE_MS;
      element.scrollTop = top;
    }
  }, [view]);

  const followBottom = useCallback(() => {
    const element = view.current;
    if (element === null) return;
    ownScrollUntil.current = Date.now() + FOLLOW_SETTLE_MS;
    element.scrollTop = element.scrollHeight;
  }, [view]);

  // Every render: a new pin key starts pinning; else hold the pin or the bottom.
  useLayoutEffect(() => {
    const element = view.current;
    if (element === null || !active) return;
    const anchors = element.querySelectorAll<HTMLElement>('[data-pin-key]');
    const last = anchors[anchors.length - 1];
    const key = last?.dataset.pinKey ?? null;
    const first = seenKey.current === undefined;
    if (key !== seenKey.current && key !== null && !first && last !== undefined) {
      seenKey.current = key;
      setFollowing(false);
      pin.current = { key, startedAt: Date.now(), last: null };
      setSpacer(element.clientHeight - last.getBoundingClientRect().height);
      ownScrollUntil.current = Date.now() + PIN_SETTLE_MS;
      element.scrollTo?.({ top: itemTop(element, last), behavior: 'smooth' });
    } else {
      seenKey.current = key;
      if (pin.current !== null) holdPin();
      else if (following.current) followBottom();
    }
    measureBottom();
  });

  // Size changes of the view or its content.
  useEffect(() => {
    const element = view.current;
    if (element === null || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (!active) return;
      if (pin.current !== null) holdPin();
      else if (following.current) followBottom();
      measureBottom();
    });
    observer.observe(element);
    if (content.current !== null) observer.observe(content.current);
    return () => observer.disconnect();
  }, [active, followBottom, holdPin, measureBottom, view]);

  // The user's own scrolling: down at the bottom follows again, else it stops.
  const interrupted = (goingDown: boolean) => {
    const wasPinning = pin.current !== null;
    endPin();
    const element = view.current;
    const bottom = element !== null && element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK_PX;
    setFollowing(goingDown && !wasPinning && bottom);
    ownScrollUntil.current = 0;
  };

  const handleScroll = () => {
    const element = view.current;
    if (element === null) return;
    measureBottom();
    onScroll?.(element);
    const now = Date.now();
    if (now < ownScrollUntil.current) return;
    const current = pin.current;
    if (current !== null) {
      if (now - current.startedAt < PIN_SETTLE_MS) return;
      const item = pinnedItem(element, current.key);
      if (item !== null && Math.abs(element.scrollTop - itemTop(element, item)) <= BOTTOM_SLACK_PX) return;
      endPin();
    }
    setFollowing(element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK_PX);
  };

  const scrollDown = () => {
    const element = view.current;
    if (element === null) return;
    endPin();
    setSpacer(0);
    setFollowing(true);
    ownScrollUntil.current = Date.now() + PIN_SETTLE_MS;
    element.scrollTo({ top: element.scrollHeight, behavior: 'smooth' });
    setAtBottom(true);
  };

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div
        ref={view}
        {...viewAttributes}
        tabIndex={0}
        className={`min-h-0 flex-1 overflow-y-auto ${className}`}
        onScroll={handleScroll}
        onWheel={(event) => interrupted(event.deltaY > 0)}
        onTouchMove={() => interrupted(false)}
        onPointerDown={(event) => {
          const element = view.current;
          if (element === null) return;
          const onScrollBar = event.clientX >= element.getBoundingClientRect().right - SCROLLBAR_ZONE_PX;
          if (onScrollBar || event.button === 1) interrupted(false);
        }}
        onKeyDown={(event) => {
          if (isUserScrollKey(event)) interrupted(DOWN_KEYS.has(event.key));
        }}
      >
        <div ref={content}>
          {children}
          <div ref={spacer} data-pin-spacer aria-hidden />
        </div>
      </div>
      {!atBottom && (
        <button
          type="button"
          onClick={scrollDown}
          className="absolute bottom-2 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full bg-primary px-3 py-1 text-xs text-primary-foreground shadow"
        >
          <Icon name="arrow_downward" size={14} />
          {t('Прокрутить вниз')}
        </button>
      )}
    </div>
  );
}
