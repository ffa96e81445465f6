import { BurmeseLang, EnglishLang, KarenLang, type DictionaryEntry } from './dictionary';

export interface ResultCardProps {
  entry: DictionaryEntry;
  marked: boolean;
  onSelect: (entry: DictionaryEntry) => void;
}

// A pause for screen readers between two parts of a card's name; nothing is drawn.
const Pause = () => <span class="visually-hidden card-pause">, </span>;

// Dictionary texts go in as text children only, so nothing in them is read as markup. Each part
// carries its language, so that a screen reader switches voice for it, and a pause stands
// between parts, so that the card's name is not one run-on string.
export function ResultCard({ entry, marked, onSelect }: ResultCardProps) {
  // A pause goes before a part only when a part with text stands before it.
  const hasKaren = entry.Karen !== null;
  const beforeEnglish = hasKaren || entry['Word Class'] !== null;
  const beforeBurmese = beforeEnglish || entry.English !== null;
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
          {entry['Word Class'] !== null && (
            <>
              {hasKaren && <Pause />}
              <span class="card-badge" lang={EnglishLang}>
                {entry['Word Class']}
              </span>
            </>
          )}
        </span>
        {entry.English !== null && beforeEnglish && <Pause />}
        <span class="card-english" lang={EnglishLang}>
          {entry.English ?? ''}
        </span>
      </span>
      {entry.Burmese !== null && (
        <>
          {beforeBurmese && <Pause />}
          <span class="card-burmese" lang={BurmeseLang}>
            {entry.Burmese}
          </span>
        </>
      )}
    </button>
  );
}
