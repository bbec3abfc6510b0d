// Minimising the home window. Under stealth mode a minimised window shows in
// neither the taskbar nor the tray, so the window goes only while the return
// shortcut is registered, and the first time (no meeting running) a hint
// tells how to bring it back.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { buttonClass, Dialog } from '../account/Dialog';
import { ACTION_FAILED_TEXT } from '../home/toasts';
import { invoke } from '../shared/bridge';
import { useLocalization } from '../shared/LocalizationProvider';
import { getStealthMode } from '../shared/stealth';
import {
  DEFAULT_RETURN_ACCELERATOR,
  formatReturnAccelerator,
  readReturnShortcut,
  watchReturnShortcut,
  type ReturnShortcut,
} from './return-shortcut';
import { HINT_CANCEL, HINT_DONT_SHOW, HINT_MINIMIZE, HINT_TEXT, HINT_TITLE, RETURN_SHORTCUT_UNAVAILABLE } from './texts';

export const HINT_DISMISSED_KEY = 'briva-assistant.stealth-hide-hint-dismissed';

function hintDismissed(): boolean {
  try {
    return window.localStorage.getItem(HINT_DISMISSED_KEY) === '1';
  } catch {
    return false;
  }
}

function dismissHint(): void {
  try {
    window.localStorage.setItem(HINT_DISMISSED_KEY, '1');
  } catch {
    // Storage refused: the hint shows again next time.
  }
}

async function stealthAssumingOn(): Promise<boolean> {
  try {
    return await getStealthMode();
  } catch (error) {
    console.warn('[home] getStealthMode failed, assuming stealth on:', error);
    return true;
  }
}

async function meetingActive(): Promise<boolean> {
  try {
    return (await invoke<unknown>('meeting_active')) === true;
  } catch (error) {
    console.warn('[home] meeting_active failed, assuming no meeting:', error);
    return false;
  }
}

export interface MinimizeFlow {
  onClick: () => void;
  // The hint dialog while it is open.
  hint: ReactNode;
}

export function useMinimizeFlow(): MinimizeFlow {
  const { t } = useLocalization();
  const [shortcut, setShortcut] = useState<ReturnShortcut | null>(null);
  const [hintOpen, setHintOpen] = useState(false);
  const [dontShowAgain, setDontShowAgain] = useState(false);
  const minimizing = useRef(false);
  const checkboxId = useId();

  useEffect(() => watchReturnShortcut(setShortcut, (error) => console.error('shortcut status failed:', error)), []);

  const toastUnavailable = () => toast.error(t(RETURN_SHORTCUT_UNAVAILABLE));

  // Reads the shortcut state afresh and keeps it; false (with the toast)
  // when the window could not be brought back.
  const returnShortcutReady = async (): Promise<boolean> => {
    try {
      const now = await readReturnShortcut();
      setShortcut(now);
      if (now.active) return true;
    } catch (error) {
      console.error('[home] shortcut status failed:', error);
    }
    toastUnavailable();
    return false;
  };

  const minimize = async (remember: boolean) => {
    if (minimizing.current) return;
    minimizing.current = true;
    try {
      if ((await stealthAssumingOn()) && !(await returnShortcutReady())) return;
      await invoke('home_minimize');
      if (remember) dismissHint();
      setHintOpen(false);
    } catch (error) {
      console.error('[home] home_minimize failed:', error);
      if (String(error).includes('shortcut_return_unavailable')) toastUnavailable();
      else toast.error(t(ACTION_FAILED_TEXT));
    } finally {
      minimizing.current = false;
    }
  };

  const onClick = async () => {
    const [stealth, meeting] = await Promise.all([stealthAssumingOn(), meetingActive()]);
    if (stealth && !(await returnShortcutReady())) return;
    if (stealth && !meeting && !hintDismissed()) {
      setDontShowAgain(false);
      setHintOpen(true);
      return;
    }
    await minimize(false);
  };

  const accelerator = formatReturnAccelerator(shortcut?.accelerator ?? DEFAULT_RETURN_ACCELERATOR);
  const hint = hintOpen ? (
    <Dialog
      title={t(HINT_TITLE)}
      onClose={() => setHintOpen(false)}
      footer={
        <>
          <button type="button" className={buttonClass.secondary} onClick={() => setHintOpen(false)}>
            {t(HINT_CANCEL)}
          </button>
          <button
            type="button"
            className={buttonClass.primary}
            disabled={shortcut?.active !== true}
            onClick={() => void minimize(dontShowAgain)}
          >
            {t(HINT_MINIMIZE)}
          </button>
        </>
      }
    >
      <p>
        {t(HINT_TEXT)} <strong data-return-shortcut className="whitespace-nowrap">
          {accelerator}
        </strong>.
      </p>
      <label htmlFor={checkboxId} className="mt-4 flex items-center gap-2">
        <input
          id={checkboxId}
          type="checkbox"
          checked={dontShowAgain}
          onChange={(event) => setDontShowAgain(event.target.checked)}
          className="size-4 accent-primary"
        />
        {t(HINT_DONT_SHOW)}
      </label>
    </Dialog>
  ) : null;

  return { onClick: () => void onClick(), hint };
}
