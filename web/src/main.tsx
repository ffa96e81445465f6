import { render } from 'preact';
import type { Dictionary } from './dictionary';
import { App } from './App';
import { applyTheme, readStoredDarkMode } from './theme';

// The build puts the records here as one single-quoted string literal.
declare const TOLVARA_DICTIONARY_TEXT: string;

const dictionary: Dictionary = JSON.parse(TOLVARA_DICTIONARY_TEXT);
const storage = () => window.localStorage;
const initialDarkMode = readStoredDarkMode(storage);

const onTheme = (darkMode: boolean) => applyTheme(document.documentElement, storage, darkMode);

// render() over the delivered markup reuses its nodes and corrects every attribute and text
// that differs from state (the stored theme, the locale's digit grouping), which hydrate() would not.
function start(): void {
  render(
    <App dictionary={dictionary} initialDarkMode={initialDarkMode} onTheme={onTheme} />,
    document.body,
  );
}

// An async script may run before the parser has reached the end of the body; taking over a
// half-parsed body would leave the parser to append the rest of the delivered markup beside ours.
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start, { once: true });
} else {
  start();
}
