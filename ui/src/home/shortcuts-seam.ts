// Where the home window gets the shortcut-context tracker of the shortcuts
// work (focus and dialogs tell the program which shortcuts apply). Until
// that work lands the home window reports no context.
export function useShortcutContextTracker(): void {}
