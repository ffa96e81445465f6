import { BurmeseLang, KarenLang, type DictionaryEntry } from './dictionary';

export interface ResultCardProps {
  entry: DictionaryEntry;
  marked: boolean;
  onSelect: (entry: DictionaryEntry) => void;
}

// Dictionary texts go in as text children only, so nothing in them is read as markup. Karen and
// Burmese texts carry their language, so that a screen reader does not read them as English.
export function ResultCard({ entry, marked, onSelect }: ResultCardProps) {
  return (
    <button
      type="button"
      class={marked ? 'result-card result-card--marked' : 'result-card'}
      aria-current={marked ? 'true' : undefined}
      onClick={() => onSelect(entry)}
    >
      <span class="card-main">
        <span class="card-first-line">
          <span class="card-headword" lang={KarenLang}>
            {entry.Karen ?? ''}
          </span>
          {entry['Word Class'] !== null && <span class="card-badge">{entry['Word Class']}</span>}
        </span>
        <span class="card-english">{entry.English ?? ''}</span>
      </span>
      {entry.Burmese !== null && (
        <span class="card-burmese" lang={BurmeseLang}>
          {entry.Burmese}
        </span>
      )}
    </button>
  );
}
