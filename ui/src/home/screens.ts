// The screens of other subsystems that the home shell mounts, each loaded on
// demand. Until a screen's own work lands, its line points at a plain
// placeholder.
import { lazy, type ComponentType, type ReactNode } from 'react';

export const LoginScreen = lazy(() => import('../login/LoginScreen'));
export const HomeScreen = lazy(() => import('../meeting-list/HomeScreen'));
export const MeetingDetailScreen = lazy(() => import('../meeting-detail/MeetingDetailScreen'));
export const AccountDeletionGate: ComponentType<{ children: ReactNode }> = lazy(() => import('../account/AccountDeletionGate'));
