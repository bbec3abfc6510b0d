// The settings views' toasts. A success replaces the previous one of its id.
import { toast } from 'sonner';

export const SAVED_TOAST_ID = 'qs-saved';

export function toastSaved(text: string, id: string = SAVED_TOAST_ID): void {
  toast.success(text, { id });
}

export function toastFailed(text: string): void {
  toast.error(text);
}
