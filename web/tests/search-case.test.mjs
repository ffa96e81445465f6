// The search skips lower-casing a field that lower-casing cannot change. These tests hold it to
// the plain rule - every searched field lower-cased with toLowerCase, then a substring test - on
// texts where lower-casing is subtle: letters that grow, context (final sigma), surrogate pairs,
// scripts without case, and lone surrogates.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importPageModule } from './load-ts.mjs';

const { search, ResultLimit } = await importPageModule('src/search.ts');

const searched = { all: ['English', 'Karen', 'Burmese'], karen: ['Karen'], english: ['English'], burmese: ['Burmese'] };
const filters = Object.keys(searched);

// The search as it was before the shortcut, word for word in its effect.
function plainSearch(dictionary, query, filter) {
  if (query.trim().length === 0) return { entries: [], total: 0, truncated: false };
  const needle = query.toLowerCase();
  const entries = [];
  let total = 0;
  for (const entry of dictionary) {
    if (searched[filter].some((key) => entry[key] !== null && entry[key].toLowerCase().indexOf(needle) !== -1)) {
      if (total < ResultLimit) entries.push(entry);
      total++;
    }
  }
  return { entries, total, truncated: total > ResultLimit };
}

function assertSame(dictionary, query, filter) {
  const label = `${JSON.stringify(query)} under ${filter}`;
  const got = search(dictionary, query, filter);
  const want = plainSearch(dictionary, query, filter);
  assert.equal(got.total, want.total, `${label}: total`);
  assert.equal(got.truncated, want.truncated, `${label}: truncated`);
  assert.equal(got.entries.length, want.entries.length, `${label}: listed entries`);
  want.entries.forEach((entry, i) => assert.ok(got.entries[i] === entry, `${label}: entry ${i}`));
}

const record = (Karen, English, Burmese = null) => ({
  Karen,
  'Word Class': null,
  English,
  Burmese,
  'Karen Example': null,
  'English Example': null,
  'Burmese Example': null,
});

// Each text in a searched field; the same text in capitals, and with spaces at its ends.
const texts = [
  'İstanbul', 'ISTANBUL', 'ıi', 'İ', 'i\u0307', // dotted capital I grows to two units
  'ΟΔΟΣ', 'ΟΔΟΣ ΟΔΟΣ', 'Σ', 'ΑΣ1', 'ΑΣΑ', 'οδος', 'οδοσ', 'ς', // final sigma depends on the neighbours
  'Straße', 'STRASSE', 'ẞ', 'ß', // capital sharp s lower-cases to ß
  'K', '\u212a', 'Ω', '\u2126', 'ǅ', 'ǈ', 'Ꭰ', 'ꭰ', 'Ა', 'ა', // Kelvin, Ohm, title case, Cherokee, Georgian
  '𐐀𐐁', '𐐨', '𞤀', 'x\ud801', '\udc00y', '\ud801\u0041', // pairs with case, lone surrogates
  'ခေါဟ်ၰုဲး', 'နိုဝ် ', 'ရင်းသည်။ ', 'ကျောင်း\u200c', // Myanmar script has no case
  ' motorway', 'head  ', 'Head', 'HEAD', 'say "yes" <or> no', 'it’s',
];

test('tricky texts give exactly the results of lower-casing every field', () => {
  const dictionary = [];
  for (const text of texts) {
    dictionary.push(record(text, null), record(null, text), record(null, null, text));
    dictionary.push(record(text.toUpperCase(), `  ${text} `, text.toLowerCase()));
  }
  dictionary.push(record(null, null, null));
  // A field that changes behind a long run of units that do not, so a wrong early "keeps" is caught.
  dictionary.push(record(`${'ခ'.repeat(40)}Ω`, `${'a'.repeat(40)}Q`));
  const queries = ['', '   ', '\u00a0', '\u200c', 'i', 'i\u0307', 'İ', 'ı', 'σ', 'ς', 'Σ', 'ος', 'ΟΣ', 'σα', 'ss', 'ß', 'ẞ',
    'k', 'K', '\u212a', 'ω', 'ǆ', 'ꭰ', 'Ꭰ', 'ა', 'Ა', '𐐨', '𐐀', '𞤢', '\ud801', '\udc00', 'head', 'HEAD ', ' head',
    'motorway', ' motorway', 'ခ', 'ဟ်', 'သည်။ ', 'ω', 'q', 'aq', '’', 'a'];
  for (const query of queries) for (const filter of filters) assertSame(dictionary, query, filter);
});

test('every UTF-16 code unit and every code point is searched as lower-casing it demands', () => {
  // Each unit alone, after a letter and before a capital sigma, and doubled, searched for its own
  // lower-case form and for a letter it does not hold.
  for (let unit = 0; unit < 0x10000; unit++) {
    const c = String.fromCharCode(unit);
    const dictionary = [record(c, `a${c}Σ`, `${c}${c}`)];
    for (const query of [c.toLowerCase(), `${c}Σ`.toLowerCase(), 'q']) {
      for (const filter of filters) assertSame(dictionary, query, filter);
    }
  }
  // Beyond the BMP every code point is a surrogate pair; those with a lower-case form of their own
  // are found by it, in capitals or not, and no pair is found by a lone half.
  for (let cp = 0x10000; cp < 0x110000; cp++) {
    const c = String.fromCodePoint(cp);
    const lower = c.toLowerCase();
    if (lower === c && cp % 257 !== 0) continue;
    const dictionary = [record(`x${c}`, c, null)];
    for (const query of [lower, c, lower.slice(1)]) assertSame(dictionary, query, 'all');
  }
});

test('random texts over cased, uncased and paired units match the plain rule', () => {
  // A fixed-seed generator, so that a failure repeats.
  let seed = 0x5eed;
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), seed | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const alphabet = ['a', 'A', 'i', 'I', 'İ', 'ı', 's', 'S', 'ß', 'ẞ', 'Σ', 'σ', 'ς', 'Α', ' ', '\u00a0', '\u200c', 'ခ', 'ေ', 'ါ',
    '\u103a', 'ၰ', '𐐀', '𐐨', '\ud801', '\udc28', 'K', '\u212a', 'ǅ', '.'];
  const text = (max) => {
    let s = '';
    for (let n = 1 + Math.floor(random() * max); n > 0; n--) s += alphabet[Math.floor(random() * alphabet.length)];
    return s;
  };
  const dictionary = Array.from({ length: 1500 }, () =>
    record(random() < 0.1 ? null : text(8), random() < 0.1 ? null : text(8), random() < 0.5 ? null : text(8)));
  for (let i = 0; i < 300; i++) {
    const query = text(3);
    assertSame(dictionary, query, filters[i % filters.length]);
  }
});
