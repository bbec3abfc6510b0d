// Empty places that keep the title bar's layout until their views arrive.
export function MeetingSearchSlot() {
  return <div data-slot="meeting-search" className="h-8 w-full" />;
}

export function ProfileMenuSlot() {
  return <div data-slot="profile-menu" className="size-8" />;
}
