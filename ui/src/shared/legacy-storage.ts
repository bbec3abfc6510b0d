// Entries written under the product's former name move to the current
// prefix once: a key that already holds a value is never overwritten, and
// the old keys stay.
const OLD_PREFIX = 'zavren.';
const NEW_PREFIX = 'briva-assistant.';

export function copyLegacyStorage(storage?: Storage): void {
  try {
    const store = storage ?? window.localStorage;
    const keys: string[] = [];
    for (let i = 0; i < store.length; i += 1) {
      const key = store.key(i);
      if (key !== null && key.startsWith(OLD_PREFIX)) keys.push(key);
    }
    for (const oldKey of keys) {
      const newKey = NEW_PREFIX + oldKey.slice(OLD_PREFIX.length);
      if (store.getItem(newKey) !== null) continue;
      const value = store.getItem(oldKey);
      if (value !== null) store.setItem(newKey, value);
    }
  } catch {
    // Storage may be switched off or full; the copy is a convenience.
  }
}
