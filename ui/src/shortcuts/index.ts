// Global shortcuts in the pages: the table, the program's commands and
// events, each window's shortcut context and the matching of key presses.
export * from './table';
export * from './keys';
export {
  getGlobalShortcuts,
  onShortcutActionError,
  onShortcutOverlayAction,
  prefersReducedMotion,
  setGlobalShortcuts,
  setOverlayShortcutCancelEnabled,
  setShortcutContext,
  subscribeShortcutState,
  type OverlayActionEvent,
} from './bridge';
export { currentShortcutContext, isModalOpen, useShortcutContext } from './context';
export { useShortcutTable } from './use-shortcut-table';
