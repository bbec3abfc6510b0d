// Registers how the account menu opens the profiles dialog, and shows it.
// On close, focus goes back where the opener chose, on the next frame.
import { useEffect, useState } from 'react';
import { setProfilesWindowOpener } from '../account/profiles-window';
import { ProfilesManager } from './ProfilesManager';

export function ProfilesDialogHost() {
  const [open, setOpen] = useState<{ returnFocus: HTMLElement | null } | null>(null);
  useEffect(() => {
    setProfilesWindowOpener((returnFocus) => setOpen({ returnFocus }));
    return () => setProfilesWindowOpener(null);
  }, []);
  if (open === null) return null;
  return (
    <ProfilesManager
      onClose={() => {
        const target = open.returnFocus;
        setOpen(null);
        requestAnimationFrame(() => target?.focus());
      }}
    />
  );
}

export default ProfilesDialogHost;
