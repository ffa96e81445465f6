import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Dictionary, DictionaryEntry } from './dictionary';
import { DebounceDelay, isBlankQuery, search, type LanguageFilter } from './search';
import { Debouncer } from './debounce';
import { wordCountText } from './format';
import { Sidebar } from './Sidebar';
import { SearchBar } from './SearchBar';
import { ResultsView, chooseScreen } from './ResultsView';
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

export function App({ dictionary, initialDarkMode, locale, onTheme }: AppProps) {
  const [query, setQuery] = useState('');
  const [debouncedQuery, setDebouncedQuery] = useState('');
  const [filter, setFilter] = useState<LanguageFilter>('all');
  const [darkMode, setDarkMode] = useState(initialDarkMode);
  const [selectedEntry, setSelectedEntry] = useState<DictionaryEntry | null>(null);
  const fieldRef = useRef<HTMLInputElement>(null);

  const debouncer = useMemo(() => new Debouncer<string>(DebounceDelay, setDebouncedQuery), []);
  useEffect(() => () => debouncer.cancel(), [debouncer]);

  // The timer starts in the input event itself, not in an effect, so it fires 150 ms after
  // the key and not a frame later.
  const changeQuery = useCallback(
    (text: string) => {
      setQuery(text);
      debouncer.push(text);
    },
    [debouncer],
  );

  const clearQuery = useCallback(() => {
    changeQuery('');
    fieldRef.current?.focus();
  }, [changeQuery]);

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
        setSelectedEntry(null);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const isPending = query !== debouncedQuery;
  const screen = chooseScreen(isBlankQuery(debouncedQuery), isPending, result);

  return (
    <div class="frame">
      <Sidebar
        wordCount={wordCountText(dictionary.length, locale)}
        filter={filter}
        darkMode={darkMode}
        onFilter={setFilter}
        onToggleTheme={() => setDarkMode((d) => !d)}
      />
      <main class="middle-column">
        <SearchBar query={query} fieldRef={fieldRef} onQuery={changeQuery} onClear={clearQuery} />
        <div class="results-area">
          <ResultsView
            screen={screen}
            result={result}
            selectedEntry={selectedEntry}
            locale={locale}
            onSelect={setSelectedEntry}
          />
        </div>
      </main>
      {selectedEntry !== null && <DetailPanel entry={selectedEntry} onClose={() => setSelectedEntry(null)} />}
    </div>
  );
}
