// Places in the settings dialog that other features fill: whole cards of the
// general section, rows inside its cards, and further sections of the
// dialog. An empty slot shows nothing.
import { useSyncExternalStore, type ComponentType } from 'react';

// The stealth row shares one busy flag with the autostart switch.
export interface SharedBusy {
  busy: boolean;
  setBusy: (busy: boolean) => void;
}

export interface SettingsSlotProps {
  'markdown-export': Record<string, never>;
  audio: Record<string, never>;
  // The update check beside the version row of "Приложение".
  update: Record<string, never>;
  // The first row of "Расширенные".
  stealth: SharedBusy;
}

export type SettingsSlotName = keyof SettingsSlotProps;

export interface SettingsSection {
  id: string;
  // A catalogue key (Russian source text).
  title: string;
  // Sections are listed after "Основные" by this number.
  order: number;
  component: ComponentType;
}

type SlotTable = { [Name in SettingsSlotName]?: ComponentType<SettingsSlotProps[Name]> };

let slots: SlotTable = {};
let sections: readonly SettingsSection[] = [];
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function registerSettingsSlot<Name extends SettingsSlotName>(
  name: Name,
  component: ComponentType<SettingsSlotProps[Name]>,
): () => void {
  slots = { ...slots, [name]: component };
  changed();
  return () => {
    if (slots[name] !== component) return;
    const rest = { ...slots };
    delete rest[name];
    slots = rest;
    changed();
  };
}

export function registerSettingsSection(section: SettingsSection): () => void {
  sections = [...sections.filter((item) => item.id !== section.id), section].sort((a, b) => a.order - b.order);
  changed();
  return () => {
    sections = sections.filter((item) => item !== section);
    changed();
  };
}

export function useSettingsSlot<Name extends SettingsSlotName>(
  name: Name,
): ComponentType<SettingsSlotProps[Name]> | undefined {
  return useSyncExternalStore(subscribe, () => slots[name]) as ComponentType<SettingsSlotProps[Name]> | undefined;
}

export function useSettingsSections(): readonly SettingsSection[] {
  return useSyncExternalStore(subscribe, () => sections);
}
