import { useEffect, useState } from 'preact/hooks';
import type { DictionaryEntry } from './dictionary';
import { ResultLimit, type SearchResult } from './search';
import { ResultCard } from './ResultCard';
import { countsLineText } from './format';
import { Icon } from './icons';

export type Screen = 'start' | 'pending' | 'empty' | 'list';

// Which of the four screens shows, tested in this order.
export function chooseScreen(blankDebouncedQuery: boolean, isPending: boolean, result: SearchResult): Screen {
  if (blankDebouncedQuery) return 'start';
  if (isPending) return 'pending';
  if (result.entries.length === 0) return 'empty';
  return 'list';
}

const NoResultsTitle = 'No results found';
const NoResultsLine = 'Try a different word or change the language filter';

// What the polite live region beside the results says: the counts line or the no-results
// texts once a search has settled, nothing while typing or at the start. It changes only when
// the settled query or the filter does, never with each key.
export function liveText(screen: Screen, result: SearchResult, locale?: string): string {
  if (screen === 'list') return countsLineText(result, locale);
  if (screen === 'empty') return `${NoResultsTitle}. ${NoResultsLine}`;
  return '';
}

export interface ResultsViewProps {
  screen: Screen;
  result: SearchResult;
  selectedEntry: DictionaryEntry | null;
  locale?: string;
  onSelect: (entry: DictionaryEntry) => void;
}

// Each screen has its own key, so one replacing another mounts afresh and plays its entrance,
// while a list that stays on screen is updated in place.
export function ResultsView({ screen, result, selectedEntry, locale, onSelect }: ResultsViewProps) {
  switch (screen) {
    case 'start':
      return (
        <div key="start" class="screen-centre fade-in">
          <div class="screen-tile screen-tile--large">
            <Icon name="openBook" class="screen-tile-icon--large" />
          </div>
          <p class="screen-title">Start typing to search</p>
          <p class="screen-line">
            Press <kbd class="key-cap">/</kbd> to focus search
          </p>
        </div>
      );
    case 'pending':
      return (
        <div key="pending" class="screen-centre">
          <div class="spinner" role="status" aria-label="Searching" />
        </div>
      );
    case 'empty':
      return (
        <div key="empty" class="screen-centre fade-in">
          <div class="screen-tile screen-tile--small">
            <Icon name="magnifier" class="screen-tile-icon--small" />
          </div>
          <p class="screen-title">{NoResultsTitle}</p>
          <p class="screen-line">{NoResultsLine}</p>
        </div>
      );
    default:
      return (
        <div key="list" class="result-list slide-down">
          <p class="counts-line">{countsLineText(result, locale)}</p>
          <ResultCards entries={result.entries} selectedEntry={selectedEntry} onSelect={onSelect} />
          {result.truncated && (
            <p class="limit-note">{`Showing first ${ResultLimit} results. Refine your search for more specific results.`}</p>
          )}
        </div>
      );
  }
}

// No card with its gap is shorter than this, so (view height / this) cards fill the view.
const CardPitch = 40;

interface ResultCardsProps {
  entries: readonly DictionaryEntry[];
  selectedEntry: DictionaryEntry | null;
  onSelect: (entry: DictionaryEntry) => void;
}

// Mounting a hundred cards takes longer than a frame, so a fresh list mounts the cards that can
// be in view first and the rest right after that frame is painted, busy until then. A list that
// stays on screen (a filter change) updates every card at once.
function ResultCards({ entries, selectedEntry, onSelect }: ResultCardsProps) {
  const [complete, setComplete] = useState(false);
  useEffect(() => setComplete(true), []);
  const viewHeight = typeof window === 'undefined' ? Infinity : window.innerHeight;
  const shown = complete ? entries : entries.slice(0, Math.ceil(viewHeight / CardPitch) + 1);
  return (
    <div class="result-cards" aria-busy={shown.length < entries.length ? 'true' : undefined}>
      {shown.map((entry) => (
        <ResultCard entry={entry} marked={entry === selectedEntry} onSelect={onSelect} />
      ))}
    </div>
  );
}
