import type { Ref } from 'preact';
import { Icon } from './icons';

export interface SearchBarProps {
  query: string;
  fieldRef: Ref<HTMLInputElement>;
  onQuery: (text: string) => void;
  onClear: () => void;
}

export function SearchBar({ query, fieldRef, onQuery, onClear }: SearchBarProps) {
  return (
    <div class="search-bar" role="search">
      <div class="search-box">
        <Icon name="magnifier" class="search-icon" />
        <input
          ref={fieldRef}
          class="search-field"
          type="text"
          placeholder="Search a word..."
          aria-label="Search the dictionary"
          autocomplete="off"
          spellcheck={false}
          value={query}
          onInput={(e) => onQuery(e.currentTarget.value)}
        />
        {query !== '' && (
          <button type="button" class="clear-button" aria-label="Clear search" onClick={onClear}>
            <Icon name="cross" class="clear-icon" />
          </button>
        )}
        <kbd class="slash-badge">/</kbd>
      </div>
    </div>
  );
}
