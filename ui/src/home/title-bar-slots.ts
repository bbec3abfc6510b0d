// What fills the title bar's slots: the meeting search palette and the
// profile menu, each loaded with the first screen that shows the bar.
import { createElement, lazy, Suspense } from 'react';
import { MeetingSearchSlot, ProfileMenuSlot } from './placeholders/title-bar-slots';

const LazyMeetingSearch = lazy(() => import('../meeting-search/MeetingSearchPalette').then((module) => ({ default: module.MeetingSearch })));
const LazyProfileMenu = lazy(() => import('../account/ProfileMenu'));

export function MeetingSearch() {
  return createElement(Suspense, { fallback: createElement(MeetingSearchSlot) }, createElement(LazyMeetingSearch));
}

export function ProfileMenu() {
  return createElement(Suspense, { fallback: createElement(ProfileMenuSlot) }, createElement(LazyProfileMenu));
}
