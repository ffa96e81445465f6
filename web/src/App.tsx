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

interface Announcement {
  id: number;
  text: string;
}

// What the status region holds. A settled search is announced as a new block element in the
// region: engines pass a new child object of a live region on to assistive technology, while a
// text that changes in place, an inline element (which is only text of its parent) or a region
// made at the moment of writing often goes unheard (WebKitGTK 2.50 sends nothing at all for
// those). Each settled search gets a new element, also when its text equals the last one's;
// the region is emptied while no search has settled (start screen, spinner).
function useAnnouncement(text: string, result: unknown): Announcement | null {
  const last = useRef<{ announcement: Announcement | null; result: unknown; made: number }>({
    announcement: null,
    result: null,
    made: 0,
  });
  const current = last.current;
  if (text === '') {
    current.announcement = null;
  } else if (current.announcement === null || current.result !== result) {
    current.announcement = { id: ++current.made, text };
  }
  current.result = result;
  return current.announcement;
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
  const announcement = useAnnouncement(liveText(screen, result, locale), result);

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
        <div class="visually-hidden" role="status">
          {announcement !== null && <p key={announcement.id}>{announcement.text}</p>}
        </div>
      </main>
      {selectedEntry !== null && <DetailPanel entry={selectedEntry} onClose={() => selectEntry(null)} />}
    </div>
  );
}
