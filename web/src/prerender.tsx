// Build-time rendering of the delivered markup.
import { renderToString } from 'preact-render-to-string';
import type { Dictionary } from './dictionary';
import { App } from './App';
import { NotFoundPage } from './NotFoundPage';

// The start state: empty query, filter "all", light theme, no selection.
export function renderStartState(dictionary: Dictionary): string {
  return renderToString(<App dictionary={dictionary} initialDarkMode={false} locale="en-US" />);
}

export function renderNotFound(): string {
  return renderToString(<NotFoundPage />);
}
