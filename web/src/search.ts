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

// What toLowerCase does to each UTF-16 code unit on its own, learnt from the engine as units turn
// up: 0 not asked yet, Keeps or Changes.
const Keeps = 1;
const Changes = 2;
const unitCase = new Uint8Array(0x10000);

function learnCase(unit: number): boolean {
  const text = String.fromCharCode(unit);
  // A surrogate may be half of a letter that has a lower-case form, so it always counts as changing.
  const keeps = !(unit >= 0xd800 && unit <= 0xdfff) && text.toLowerCase() === text;
  unitCase[unit] = keeps ? Keeps : Changes;
  return keeps;
}

// The field lower-cased. toLowerCase maps every code point on its own (locale-independent, full
// mapping); the one mapping that looks at its neighbours, final sigma, is for U+03A3, which changes
// on its own too. So a field whose every unit keeps its case is its own lower-case form, and is
// used as it is: JavaScriptCore would otherwise build a new string for every non-ASCII field it
// lower-cases (all the Myanmar-script ones), even when nothing changes.
function lowerCased(field: string): string {
  const length = field.length;
  for (let i = 0; i < length; i++) {
    const unit = field.charCodeAt(i);
    const known = unitCase[unit];
    if (known !== Keeps && (known === Changes || !learnCase(unit))) return field.toLowerCase();
  }
  return field;
}

// indexOf compares UTF-16 code units, which is the matching rule. No copy of the data is kept.
function contains(field: string | null, needle: string): boolean {
  return field !== null && lowerCased(field).indexOf(needle) !== -1;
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
