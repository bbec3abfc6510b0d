// What fills the title bar's slots: the meeting search (history work) and
// the profile menu (account work, loaded with the first signed-in screen).
import { createElement, lazy, Suspense } from 'react';
import { ProfileMenuSlot } from './placeholders/title-bar-slots';

export { MeetingSearchSlot as MeetingSearch } from './placeholders/title-bar-slots';

const LazyProfileMenu = lazy(() => import('../account/ProfileMenu'));

export function ProfileMenu() {
  return createElement(Suspense, { fallback: createElement(ProfileMenuSlot) }, createElement(LazyProfileMenu));
}
