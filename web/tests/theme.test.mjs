import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importPageModule } from './load-ts.mjs';

const { readStoredDarkMode, applyTheme, ThemeStorageKey } = await importPageModule('src/theme.ts');

function memoryStorage(initial) {
  const map = new Map(initial === undefined ? [] : [[ThemeStorageKey, initial]]);
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    map,
  };
}

function fakeRoot(classes = []) {
  const set = new Set(classes);
  return { classList: { toggle: (c, force) => (force ? set.add(c) : set.delete(c), force), set } };
}

test('only the stored text "true" means dark', () => {
  const cases = [
    [undefined, false],
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['True', false],
    ['1', false],
    [' true', false],
    ['true ', false],
    ['', false],
  ];
  for (const [stored, dark] of cases) {
    const storage = memoryStorage(stored);
    assert.equal(readStoredDarkMode(() => storage), dark, String(stored));
  }
});

test('applying the theme sets the root class and writes the choice as text', () => {
  const storage = memoryStorage('TRUE');
  const root = fakeRoot(['other']);
  applyTheme(root, () => storage, false);
  assert.equal(storage.map.get(ThemeStorageKey), 'false');
  assert.deepEqual([...root.classList.set], ['other']);
  applyTheme(root, () => storage, true);
  assert.equal(storage.map.get(ThemeStorageKey), 'true');
  assert.deepEqual([...root.classList.set].sort(), ['dark', 'other']);
});

test('a storage that throws, or cannot even be reached, reads as light and does not stop the theme change', () => {
  const broken = {
    getItem() {
      throw new Error('blocked');
    },
    setItem() {
      throw new Error('full');
    },
  };
  const sources = {
    'calls that throw': () => broken,
    'no storage at all': () => {
      throw new Error('SecurityError: access to localStorage is denied');
    },
  };
  for (const [name, source] of Object.entries(sources)) {
    const root = fakeRoot();
    assert.equal(readStoredDarkMode(source), false, name);
    applyTheme(root, source, true);
    assert.deepEqual([...root.classList.set], ['dark'], name);
  }
});
