// One record of the dictionary, read under its JSON keys. Null means "no value".
export interface DictionaryEntry {
  readonly Karen: string | null;
  readonly 'Word Class': string | null;
  readonly English: string | null;
  readonly Burmese: string | null;
  readonly 'Karen Example': string | null;
  readonly 'English Example': string | null;
  readonly 'Burmese Example': string | null;
}

// Every record in file order. Each entry is its own object for the life of the page:
// the selection compares entries by identity.
export type Dictionary = readonly DictionaryEntry[];

// Languages of the dictionary's texts, for `lang` (BCP 47): S'gaw Karen, Burmese and English.
export const KarenLang = 'ksw';
export const BurmeseLang = 'my';
export const EnglishLang = 'en';
