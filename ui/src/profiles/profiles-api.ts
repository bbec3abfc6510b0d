// The profile endpoints through the meetings proxy, and the two events that
// tell every window when profiles change. The active profile lives on the
// backend only; a window that needs it reads the list again when told.
import { emit, invoke, listen, type UnlistenFn } from '../shared/bridge';

export interface NotesSection {
  title: string;
  hint: string;
}

export interface Profile {
  id: string;
  name: string;
  prompt: string;
  notes_template: NotesSection[] | null;
  is_auto: boolean;
  is_default: boolean;
  is_active: boolean;
  sort_order: number;
}

export type ProfilePatch = Partial<Pick<Profile, 'name' | 'prompt' | 'notes_template'>>;
export type NewProfile = { name: string } | { name: string; prompt: string; notes_template: NotesSection[] };

export const PROFILES_CHANGED_EVENT = 'profiles:changed';
export const ACTIVE_PROFILE_CHANGED_EVENT = 'profiles:active-changed';

export function profilesApiRequest<T>(method: string, path: string, body?: unknown): Promise<T> {
  return invoke<T>('meetings_api_request', { method, path, body: body ?? null });
}

export function profileDisplayName(profile: Pick<Profile, 'is_auto' | 'name'>, t: (text: string) => string): string {
  return profile.is_auto ? t('Базовый') : profile.name;
}

export function emitProfilesChanged(): Promise<void> {
  return emit(PROFILES_CHANGED_EVENT);
}

export function emitActiveProfileChanged(): Promise<void> {
  return emit(ACTIVE_PROFILE_CHANGED_EVENT);
}

// Does not wait for the events; a failed send is only logged.
export function notifyProfilesChanged(active = false): void {
  emitProfilesChanged().catch((error: unknown) => console.error('[profiles] changed notification failed:', error));
  if (active) emitActiveProfileChanged().catch((error: unknown) => console.error('[profiles] active notification failed:', error));
}

function guarded(label: string, handler: () => unknown): () => void {
  return () => {
    try {
      Promise.resolve(handler()).catch((error: unknown) => console.error(label, error));
    } catch (error) {
      console.error(label, error);
    }
  };
}

export function onProfilesChanged(handler: () => unknown): Promise<UnlistenFn> {
  return listen(PROFILES_CHANGED_EVENT, guarded('[profiles] changed handler:', handler));
}

export function onActiveProfileChanged(handler: () => unknown): Promise<UnlistenFn> {
  return listen(ACTIVE_PROFILE_CHANGED_EVENT, guarded('[profiles] active-changed handler:', handler));
}

const profilePath = (id: string) => `/api/profiles/${encodeURIComponent(id)}`;

export function listProfiles(): Promise<Profile[]> {
  return profilesApiRequest<Profile[]>('GET', '/api/profiles');
}

export async function createProfile(body: NewProfile): Promise<Profile> {
  const created = await profilesApiRequest<Profile>('POST', '/api/profiles', body);
  notifyProfilesChanged();
  return created;
}

export async function updateProfile(id: string, patch: ProfilePatch): Promise<Profile> {
  const updated = await profilesApiRequest<Profile>('PATCH', profilePath(id), patch);
  notifyProfilesChanged(updated?.is_active === true);
  return updated;
}

export async function deleteProfile(id: string): Promise<void> {
  await profilesApiRequest<unknown>('DELETE', profilePath(id));
  notifyProfilesChanged();
}

export async function setActiveProfile(id: string): Promise<Profile> {
  const active = await profilesApiRequest<Profile>('POST', `${profilePath(id)}/set-active`);
  notifyProfilesChanged(true);
  return active;
}
