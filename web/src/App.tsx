import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Dictionary, DictionaryEntry } from './dictionary';
import { DebounceDelay, isBlankQuery, search, type LanguageFilter } from './search';
import { Debouncer } from './debounce';
import { wordCountText } from './format';
import { Sidebar } from './Sidebar';
import { SearchBar } from './SearchBar';
import { ResultsView, chooseScreen, liveText } from './ResultsView';
import { DetailPanel } from './DetailPanel';

// Everything the page's behaviour depends on.
export interface PageState {
  query: string;
  debouncedQuery: string;
  filter: LanguageFilter;
  darkMode: boolean;
  selectedEntry: DictionaryEntry | null;
}

export interface AppProps {
  dictionary: Dictionary;
  initialDarkMode: boolean;
  // Locale for numbers; undefined means the web view's default. The build pins one so the
  // delivered document does not depend on the build machine.
  locale?: string;
  // Runs after the first render and after every theme change.
  onTheme?: (darkMode: boolean) => void;
}

// A copy of the state with the changed fields, or the same object when nothing changes, so
// that setting a field to its current value renders nothing.
function withChanges(state: PageState, changes: Partial<PageState>): PageState {
  for (const key of Object.keys(changes) as (keyof PageState)[]) {
    if (state[key] !== changes[key]) return { ...state, ...changes };
  }
  return state;
}

export function App({ dictionary, initialDarkMode, locale, onTheme }: AppProps) {
  const [state, setState] = useState<PageState>(() => ({
    query: '',
    debouncedQuery: '',
    filter: 'all',
    darkMode: initialDarkMode,
    selectedEntry: null,
  }));
  const { query, debouncedQuery, filter, darkMode, selectedEntry } = state;
  const update = useCallback((changes: Partial<PageState>) => setState((s) => withChanges(s, changes)), []);
  const fieldRef = useRef<HTMLInputElement>(null);

  const debouncer = useMemo(
    () => new Debouncer<string>(DebounceDelay, (settled) => update({ debouncedQuery: settled }), ''),
    [update],
  );
  useEffect(() => () => debouncer.cancel(), [debouncer]);

  // The timer starts in the input event itself, not in an effect, so it fires 150 ms after
  // the key and not a frame later.
  const changeQuery = useCallback(
    (text: string) => {
      update({ query: text });
      debouncer.push(text);
    },
    [update, debouncer],
  );

  const clearQuery = useCallback(() => {
    changeQuery('');
    fieldRef.current?.focus();
  }, [changeQuery]);

  const selectEntry = useCallback((entry: DictionaryEntry | null) => update({ selectedEntry: entry }), [update]);

  // Runs only when the settled query or the filter changes.
  const result = useMemo(() => search(dictionary, debouncedQuery, filter), [dictionary, debouncedQuery, filter]);

  useLayoutEffect(() => {
    onTheme?.(darkMode);
  }, [darkMode, onTheme]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const field = fieldRef.current;
      if (event.key === '/') {
        if (field && document.activeElement !== field) {
          event.preventDefault();
          field.focus();
        }
      } else if (event.key === 'Escape') {
        if (field && document.activeElement === field) field.blur();
        selectEntry(null);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selectEntry]);

  const isPending = query !== debouncedQuery;
  const screen = chooseScreen(isBlankQuery(debouncedQuery), isPending, result);

  return (
    <div class="frame">
      <Sidebar
        wordCount={wordCountText(dictionary.length, locale)}
        filter={filter}
        darkMode={darkMode}
        onFilter={(f) => update({ filter: f })}
        onToggleTheme={() => setState((s) => ({ ...s, darkMode: !s.darkMode }))}
      />
      <main class="middle-column">
        <SearchBar query={query} fieldRef={fieldRef} onQuery={changeQuery} onClear={clearQuery} />
        <div class="results-area">
          <ResultsView
            screen={screen}
            result={result}
            selectedEntry={selectedEntry}
            locale={locale}
            onSelect={selectEntry}
          />
        </div>
        <p class="visually-hidden" role="status">
          {liveText(screen, result, locale) || null}
        </p>
      </main>
      {selectedEntry !== null && <DetailPanel entry={selectedEntry} onClose={() => selectEntry(null)} />}
    </div>
  );
}
