// The stored theme choice: the text "true" or "false" under this local-storage key.
export const ThemeStorageKey = 'darkMode';

// The storage is fetched inside the guards below, because an engine that blocks storage throws
// as soon as `window.localStorage` is read, before any call on it.
export type StorageSource = () => Storage;

// Reads the stored choice: only the exact text "true" means dark. Storage that cannot be read
// counts as light rather than stopping the page.
export function readStoredDarkMode(storage: StorageSource): boolean {
  try {
    return storage().getItem(ThemeStorageKey) === 'true';
  } catch {
    return false;
  }
}

// Puts the palette on the root element and writes the choice back.
export function applyTheme(root: Element, storage: StorageSource, darkMode: boolean): void {
  root.classList.toggle('dark', darkMode);
  try {
    storage().setItem(ThemeStorageKey, darkMode ? 'true' : 'false');
  } catch {
    // A full or blocked storage loses the choice for the next run; the page itself goes on.
  }
}
