import type { Dictionary, DictionaryEntry } from './dictionary';

// Which fields a search looks in.
export type LanguageFilter = 'all' | 'karen' | 'english' | 'burmese';

// At most this many entries are listed; the total still counts every match.
export const ResultLimit = 100;
// How long the query has to stay unchanged before it is searched, in ms.
export const DebounceDelay = 150;

export interface SearchResult {
  // The first matches in dictionary order: the dictionary's own objects, never copies.
  readonly entries: readonly DictionaryEntry[];
  readonly total: number;
  readonly truncated: boolean;
}

export const EmptyResult: SearchResult = Object.freeze({ entries: Object.freeze([]), total: 0, truncated: false });

// True when the query holds nothing but white space. String.prototype.trim strips exactly
// the characters we count as white space: tab, LF, VT, FF, CR, space, NBSP, U+FEFF, the other
// space separators, U+2028 and U+2029; format characters such as ZWNJ stay.
export function isBlankQuery(query: string): boolean {
  return query.trim().length === 0;
}

// toLowerCase is the locale-independent full mapping (with final sigma), and indexOf
// compares UTF-16 code units, which is the matching rule. No copy of the data is kept.
function contains(field: string | null, needle: string): boolean {
  return field !== null && field.toLowerCase().indexOf(needle) !== -1;
}

// Searches the dictionary for the query under the filter. The needle is not trimmed:
// spaces at its ends must be found too.
export function search(dictionary: Dictionary, query: string, filter: LanguageFilter): SearchResult {
  if (isBlankQuery(query)) return EmptyResult;
  const needle = query.toLowerCase();
  const entries: DictionaryEntry[] = [];
  let total = 0;
  const count = dictionary.length;
  for (let i = 0; i < count; i++) {
    const entry = dictionary[i];
    let hit: boolean;
    switch (filter) {
      case 'karen':
        hit = contains(entry.Karen, needle);
        break;
      case 'english':
        hit = contains(entry.English, needle);
        break;
      case 'burmese':
        hit = contains(entry.Burmese, needle);
        break;
      default:
        // English first: its texts are the cheapest to lower-case and match most Latin needles,
        // which then spares the Myanmar-script fields of that entry.
        hit = contains(entry.English, needle) || contains(entry.Karen, needle) || contains(entry.Burmese, needle);
    }
    if (hit) {
      if (total < ResultLimit) entries.push(entry);
      total++;
    }
  }
  return { entries, total, truncated: total > ResultLimit };
}
