// The figures the sample dictionary must show, and the code that measures them.
// The generator refuses to write a file that misses one; the data test re-checks
// the committed file. Figures are those of the real data the program ships with.

import { DICTIONARY_KEYS } from '../build/dictionary-file.mjs';

export const FILE_BYTES = 3408911;
export const RECORD_COUNT = 13700;

export const VALUE_COUNTS = {
  Karen: 13697,
  'Word Class': 981,
  English: 13579,
  Burmese: 4989,
  'Karen Example': 272,
  'English Example': 167,
  'Burmese Example': 298,
};

export const WORD_CLASS_COUNTS = { '(n.)': 500, '(v.)': 416, '(adj.)': 36, '(adv.)': 26, '(conj.)': 3 };

export const LONGEST = {
  Karen: 79,
  'Word Class': 7,
  English: 114,
  Burmese: 133,
  'Karen Example': 105,
  'English Example': 133,
  'Burmese Example': 95,
};

const zeros = () => Object.fromEntries(DICTIONARY_KEYS.map((k) => [k, 0]));
export const TRAILING_SPACE = { ...zeros(), Karen: 94, English: 82, Burmese: 29, 'Karen Example': 5, 'English Example': 3, 'Burmese Example': 1 };
export const TRAILING_TWO_SPACES = { ...zeros(), English: 9, Burmese: 1 };
export const LEADING_SPACE = { ...zeros(), English: 2, 'English Example': 3 };
// Only English is known to hold inner double spaces; the sample keeps the others free of them.
export const INNER_DOUBLE_SPACE = { ...zeros(), English: 4 };

export const DUPLICATES = { repeats: 264, distinct: 13436, repeatedGroups: 245, mostOccurrences: 4 };
export const SHARED_HEADWORDS = { values: 1225, mostRecords: 8 };
/** Where the list in English alphabetical order begins (our choice for the sample). */
export const ALPHABETIC_START = 1501;
export const ALL_NULL_POSITIONS = [9436, 9666, 9784];
export const ZWNJ = { Burmese: 18, 'Burmese Example': 11 };
export const RIGHT_QUOTES_IN_ENGLISH = 5;
export const ENGLISH_WITH_CAPITALS = 634;

// Positions count from 1. A dash in the Part's tables is null here.
const row = (Karen, English, extra = {}) => ({
  Karen,
  'Word Class': null,
  English,
  Burmese: null,
  'Karen Example': null,
  'English Example': null,
  'Burmese Example': null,
  ...extra,
});
export const WINDOW = row('ပ္တင်ဖုင်ႋ', 'window');
export const QUOTED_ROWS = {
  1: row('ခေါဟ်ၰုဲး', 'head'),
  9: row('စူးဖေါဟ်', 'wrist'),
  33: row('စူးဖေါဟ်', 'wrist'),
  50: row('နိုဝ် ', 'mouth'),
  315: WINDOW,
  388: WINDOW,
  1324: WINDOW,
  5437: row('ဖိုင်သာဖိုင်မူႋ', ' motorway'),
  5447: row('နိုဝ်', 'mouth'),
  8583: WINDOW,
  9381: {
    Karen: 'ခၠံင့်',
    'Word Class': '(adj.)',
    English: 'whole',
    Burmese: 'ရင်းသည်။ ',
    'Karen Example': 'ဝူ့ဆးခၠံင့်',
    'English Example': 'whole rice',
    'Burmese Example': 'ဆန်ရင်းသည်',
  },
  9436: row(null, null),
  9666: row(null, null),
  9784: row(null, null),
};
export const QUOTED_ENGLISH = { 2: 'face', 3: 'neck', 5: 'back', 7: 'arm', 24: 'forehead', 8678: 'zoo', 8679: 'zoology' };

export const SEARCHES = [
  // [query, filter, total, first positions]
  ['head', 'all', 68, [1, 24]],
  ['HEAD', 'all', 68, [1, 24]],
  ['head ', 'all', 9, []],
  [' head', 'all', 20, []],
  ['a', 'all', 7252, [1, 2, 5, 7]],
  ['a', 'english', 7252, [1, 2, 5, 7]],
  ['A', 'all', 7252, [1, 2, 5, 7]],
  ['a', 'karen', 0, []],
  ['a', 'burmese', 0, []],
  ['zoology', 'all', 1, [8679]],
  ['(n.)', 'all', 0, []],
  ['(n.)', 'karen', 0, []],
  ['(n.)', 'english', 0, []],
  ['(n.)', 'burmese', 0, []],
  ['whole rice', 'all', 0, []],
  ['သည်', 'all', 429, []],
  ['သည်', 'burmese', 429, []],
  ['သည်', 'karen', 0, []],
  ['သည်', 'english', 0, []],
  ['wrist', 'all', 4, [9, 33]],
  ['motorway', 'english', 1, [5437]],
  [' motorway', 'english', 1, [5437]],
  ['ei', 'all', 100, []],
  ['cha', 'all', 101, []],
  ['', 'all', 0, []],
  ['   ', 'all', 0, []],
];

const FIELDS = { all: ['Karen', 'English', 'Burmese'], karen: ['Karen'], english: ['English'], burmese: ['Burmese'] };

/** The page's matching rule, written plainly: positions (from 1) of every match. */
export function searchPositions(records, query, filter) {
  if (query.trim() === '') return [];
  const needle = query.toLowerCase();
  const out = [];
  records.forEach((r, i) => {
    if (FIELDS[filter].some((k) => r[k] !== null && r[k].toLowerCase().includes(needle))) out.push(i + 1);
  });
  return out;
}

const count = (records, key, test) => records.reduce((n, r) => n + (r[key] !== null && test(r[key]) ? 1 : 0), 0);
const perField = (records, test) => Object.fromEntries(DICTIONARY_KEYS.map((k) => [k, count(records, k, test)]));
const occurrences = (text, ch) => text.split(ch).length - 1;
const sameRecord = (a, b) => DICTIONARY_KEYS.every((k) => a[k] === b[k]);

const KAREN_CHARS = /^[\u1000-\u109f ()/\-,]+$/;
const ASCII_PUNCT = '\\x20-\\x2f\\x3a-\\x40\\x5b-\\x60\\x7b-\\x7e';
const BURMESE_CHARS = new RegExp(`^[\\u1000-\\u109f\\u200c${ASCII_PUNCT}]+$`);
const KAREN_EXAMPLE_CHARS = new RegExp(`^[\\u1000-\\u109f${ASCII_PUNCT}]+$`);
const ENGLISH_CHARS = /^[\x20-\x7e\u2019]+$/;
const ENGLISH_EXAMPLE_CHARS = /^[\x20-\x7e]+$/;

/**
 * Measures every figure on `records` (and on the file's text when given).
 * Returns [name, actual, expected] for each figure; a figure holds when actual
 * and expected are deeply equal.
 */
export function measureFacts(records, fileText = null) {
  const facts = [];
  const fact = (name, actual, expected) => facts.push([name, actual, expected]);
  const at = (p) => records[p - 1];

  fact('record count', records.length, RECORD_COUNT);
  fact('values per field', perField(records, () => true), VALUE_COUNTS);

  const tags = {};
  for (const r of records) if (r['Word Class'] !== null) tags[r['Word Class']] = (tags[r['Word Class']] ?? 0) + 1;
  fact('word classes', tags, WORD_CLASS_COUNTS);

  const longest = Object.fromEntries(DICTIONARY_KEYS.map((k) => [k, Math.max(0, ...records.map((r) => (r[k] ?? '').length))]));
  fact('longest values', longest, LONGEST);

  fact('values ending in a space', perField(records, (v) => v.endsWith(' ')), TRAILING_SPACE);
  fact('values ending in two spaces', perField(records, (v) => v.endsWith('  ')), TRAILING_TWO_SPACES);
  fact('values ending in three spaces', perField(records, (v) => v.endsWith('   ')), zeros());
  fact('values beginning with a space', perField(records, (v) => v.startsWith(' ')), LEADING_SPACE);
  fact('values with two spaces in a row inside', perField(records, (v) => v.trim().includes('  ')), INNER_DOUBLE_SPACE);
  fact('values of white space only', perField(records, (v) => v.trim() === ''), zeros());

  const groups = new Map();
  for (const r of records) {
    const key = JSON.stringify(DICTIONARY_KEYS.map((k) => r[k]));
    groups.set(key, (groups.get(key) ?? 0) + 1);
  }
  const sizes = [...groups.values()];
  fact('duplicates', {
    repeats: records.length - groups.size,
    distinct: groups.size,
    repeatedGroups: sizes.filter((n) => n > 1).length,
    mostOccurrences: Math.max(...sizes),
  }, DUPLICATES);

  const headwords = new Map();
  for (const r of records) if (r.Karen !== null) headwords.set(r.Karen, (headwords.get(r.Karen) ?? 0) + 1);
  const shared = [...headwords.values()];
  fact('shared Karen headwords', { values: shared.filter((n) => n > 1).length, mostRecords: Math.max(...shared) }, SHARED_HEADWORDS);

  const allNull = [];
  records.forEach((r, i) => DICTIONARY_KEYS.every((k) => r[k] === null) && allNull.push(i + 1));
  fact('all-null records', allNull, ALL_NULL_POSITIONS);

  const bad = (key, re) => records.map((r, i) => [i + 1, r[key]]).filter(([, v]) => v !== null && !re.test(v)).map(([p]) => p);
  fact('Karen characters', bad('Karen', KAREN_CHARS), []);
  fact('Burmese characters', bad('Burmese', BURMESE_CHARS), []);
  fact('Burmese Example characters', bad('Burmese Example', BURMESE_CHARS), []);
  fact('Karen Example characters', bad('Karen Example', KAREN_EXAMPLE_CHARS), []);
  fact('English characters', bad('English', ENGLISH_CHARS), []);
  fact('English Example characters', bad('English Example', ENGLISH_EXAMPLE_CHARS), []);
  fact('Word Class values', bad('Word Class', /^\((n|v|adj|adv|conj)\.\)$/), []);
  fact('characters outside the BMP', perField(records, (v) => /[\ud800-\udfff]/.test(v)), zeros());
  const zwnj = (key) => records.reduce((n, r) => n + occurrences(r[key] ?? '', '\u200c'), 0);
  fact('ZERO WIDTH NON-JOINER', { Burmese: zwnj('Burmese'), 'Burmese Example': zwnj('Burmese Example') }, ZWNJ);
  fact('values with ZERO WIDTH NON-JOINER', { Burmese: count(records, 'Burmese', (v) => v.includes('\u200c')), 'Burmese Example': count(records, 'Burmese Example', (v) => v.includes('\u200c')) }, ZWNJ);
  fact('RIGHT SINGLE QUOTATION MARK in English', records.reduce((n, r) => n + occurrences(r.English ?? '', '\u2019'), 0), RIGHT_QUOTES_IN_ENGLISH);
  fact('English values with capitals', count(records, 'English', (v) => /[A-Z]/.test(v)), ENGLISH_WITH_CAPITALS);
  fact('English values with a double quote', records.map((r, i) => [i + 1, occurrences(r.English ?? '', '"')]).filter(([, n]) => n > 0).map(([, n]) => n), [2]);
  fact('other fields with a double quote or backslash', DICTIONARY_KEYS.map((k) => count(records, k, (v) => (k !== 'English' && v.includes('"')) || v.includes('\\'))).reduce((a, b) => a + b), 0);
  fact('English values that would be markup', ['<b>', '</b>', '<', '>', '&'].map((s) => count(records, 'English', (v) => v.includes(s)) > 0), [true, true, true, true, true]);

  // Composition by position.
  const outside = (key, from, to) => records.map((r, i) => [i + 1, r[key]]).filter(([p, v]) => v !== null && (p < from || p > to)).map(([p]) => p);
  fact('Word Class outside 8,680 to 9,664', outside('Word Class', 8680, 9664), []);
  fact('Burmese before 8,680', outside('Burmese', 8680, RECORD_COUNT), []);
  for (const k of ['Karen Example', 'English Example', 'Burmese Example']) fact(`${k} outside 8,683 to 10,567`, outside(k, 8683, 10567), []);
  fact('records up to 8,679 without Karen and English', records.slice(0, 8679).filter((r) => r.Karen === null || r.English === null).length, 0);
  const alphabetic = records.slice(ALPHABETIC_START - 1, 8679).map((r) => r.English.trim().toLowerCase());
  fact('alphabetic list out of order', alphabetic.filter((w, i) => i > 0 && alphabetic[i - 1] > w).length, 0);

  for (const [p, expected] of Object.entries(QUOTED_ROWS)) fact(`record ${p}`, at(Number(p)) && { ...at(Number(p)) }, expected);
  for (const [p, english] of Object.entries(QUOTED_ENGLISH)) fact(`record ${p} English`, at(Number(p))?.English, english);
  fact('records 9 and 33 equal', sameRecord(at(9), at(33)), true);
  fact('record 8,697 has Burmese but no English', [at(8697).Burmese !== null, at(8697).English], [true, null]);
  fact('record 9,855 English holds "&"', at(9855).English?.includes('&'), true);

  for (const [query, filter, total, first] of SEARCHES) {
    const found = searchPositions(records, query, filter);
    fact(`search ${JSON.stringify(query)} under ${filter}`, { total: found.length, first: found.slice(0, first.length) }, { total, first });
  }
  fact('search "head " skips record 1', searchPositions(records, 'head ', 'all').includes(1), false);
  fact('search "wrist" finds two equal "wrist" records', searchPositions(records, 'wrist', 'all').map((p) => at(p).English).filter((e) => e === 'wrist').length, 2);

  if (fileText !== null) {
    fact('file bytes', Buffer.byteLength(fileText, 'utf8'), FILE_BYTES);
    fact('escape sequences in the file', fileText.match(/\\./g) ?? [], ['\\"', '\\"']);
    fact('line feeds without carriage return', (fileText.match(/(^|[^\r])\n/g) ?? []).length, 0);
    fact('byte-order mark', fileText.charCodeAt(0) === 0xfeff, false);
  }
  return facts;
}
