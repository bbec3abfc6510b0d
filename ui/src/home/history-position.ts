// Where the window stands in its own history, for the Back and Forward
// buttons. The router keeps an index in each history entry's state (0 for
// the first page); the greatest index reached bounds Forward.
import { createContext, createElement, useContext, useEffect, useState, type ReactNode } from 'react';
import { useLocation, useNavigationType, type NavigationType } from 'react-router-dom';

export interface HistoryPosition {
  index: number;
  greatest: number;
}

export const FIRST_PAGE: HistoryPosition = { index: 0, greatest: 0 };

// A push or replace drops the entries ahead; going back and forth keeps them.
export function nextHistoryPosition(previous: HistoryPosition, index: number, action: NavigationType | `${NavigationType}`): HistoryPosition {
  if (action === 'PUSH' || action === 'REPLACE') return { index, greatest: index };
  return { index, greatest: Math.max(previous.greatest, index) };
}

export const canGoBack = (position: HistoryPosition) => position.index > 0;
export const canGoForward = (position: HistoryPosition) => position.index < position.greatest;

export function currentHistoryIndex(): number {
  const state: unknown = window.history.state;
  const index = typeof state === 'object' && state !== null ? (state as { idx?: unknown }).idx : undefined;
  return typeof index === 'number' && Number.isInteger(index) && index >= 0 ? index : 0;
}

const HistoryPositionContext = createContext<HistoryPosition>(FIRST_PAGE);

export function useHistoryPosition(): HistoryPosition {
  return useContext(HistoryPositionContext);
}

// Mounted once inside the router, above the screens, so the position
// survives moving between screens.
export function HistoryPositionProvider({ children }: { children: ReactNode }) {
  const location = useLocation();
  const action = useNavigationType();
  const [position, setPosition] = useState<HistoryPosition>(() => {
    const index = currentHistoryIndex();
    return { index, greatest: index };
  });
  useEffect(() => {
    setPosition((previous) => nextHistoryPosition(previous, currentHistoryIndex(), action));
  }, [location.key, action]);
  return createElement(HistoryPositionContext.Provider, { value: position }, children);
}
