import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importPageModule, readFixtureDictionary } from './load-ts.mjs';

const { search, isBlankQuery, ResultLimit } = await importPageModule('src/search.ts');

// The small fixture (records 0 to 11), then 101 filler records: "item1" to "item101" in
// English, the first 100 with the Burmese text "ဖြ".
const fixture = readFixtureDictionary();
const fillers = Array.from({ length: 101 }, (_, i) => ({
  Karen: 'ကက',
  'Word Class': null,
  English: `item${i + 1}`,
  Burmese: i < 100 ? 'ဖြ' : null,
  'Karen Example': null,
  'English Example': null,
  'Burmese Example': null,
}));
const dictionary = [...fixture, ...fillers];
const filler = (n) => fixture.length + n - 1;
const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

// [query, filter, expected positions of the listed entries, expected total (defaults to the count)]
const cases = [
  ['', 'all', []],
  ['   ', 'all', []],
  ['\t\n\v\f\r \u00a0\u1680\u2000\u200a\u202f\u205f\u3000\ufeff\u2028\u2029', 'all', []],
  ['\u200c', 'all', [8]],
  ['head', 'all', [0, 4]],
  ['HEAD', 'all', [0, 4]],
  ['hEaD', 'english', [0, 4]],
  ['head', 'karen', []],
  ['head ', 'all', []],
  [' head', 'all', []],
  ['motorway', 'english', [5]],
  [' motorway', 'english', [5]],
  [' motorway', 'all', [5]],
  [' motorway', 'karen', []],
  ['နိုဝ် ', 'karen', [3]],
  ['နိုဝ်', 'karen', [3, 4]],
  ['\u102d\u102f', 'karen', [3, 4, 5]],
  ['wrist', 'all', [1, 2]],
  ['(n.)', 'all', []],
  ['(n.)', 'english', []],
  ['(adj', 'burmese', []],
  ['whole rice', 'all', []],
  ['ဝူ့ဆး', 'karen', []],
  ['ဆန်', 'all', []],
  ['သည်', 'all', [6]],
  ['သည်', 'burmese', [6]],
  ['သည်', 'karen', []],
  ['သည်', 'english', []],
  ['ရင်းသည်။ ', 'burmese', [6]],
  ['ကျောင်း', 'all', [8]],
  ['ကျောင်း', 'english', []],
  ['null', 'all', []],
  ['ΟΔΟΣ', 'all', [10]],
  ['οδος', 'all', [10]],
  ['οδοσ', 'all', []],
  ['İ', 'all', [10]],
  ['i\u0307stanbul', 'english', [10]],
  ['istanbul', 'english', []],
  ['<b>', 'all', [11]],
  ["it's", 'all', [11]],
  ['"it', 'english', [11]],
  ['item101', 'all', [filler(101)]],
  ['item', 'all', range(filler(1), filler(100)), 101],
  ['item', 'burmese', []],
  ['ဖြ', 'burmese', range(filler(1), filler(100))],
  ['ဖြ', 'all', range(filler(1), filler(100))],
  ['ဖြ', 'english', []],
  ['ကက', 'karen', range(filler(1), filler(100)), 101],
];

test('search lists the first matches in order, counts all of them and flags truncation', () => {
  for (const [query, filter, positions, total = positions.length] of cases) {
    const label = `${JSON.stringify(query)} under ${filter}`;
    const result = search(dictionary, query, filter);
    assert.equal(result.total, total, `${label}: total`);
    assert.equal(result.truncated, total > ResultLimit, `${label}: truncated`);
    assert.equal(result.entries.length, positions.length, `${label}: listed entries`);
    positions.forEach((p, i) => assert.ok(result.entries[i] === dictionary[p], `${label}: entry ${i} is record ${p}`));
  }
});

test('a blank query is anything trim() removes completely, and nothing else', () => {
  const blank = ['', ' ', '\u3000', '\ufeff\u2029', '\u00a0\t'];
  const notBlank = ['\u200c', '\u200b', '\u180e', '\u2060', 'a', ' a '];
  for (const q of blank) assert.equal(isBlankQuery(q), true, JSON.stringify(q));
  for (const q of notBlank) assert.equal(isBlankQuery(q), false, JSON.stringify(q));
});

test('equal records stay two entries, each the dictionary object itself', () => {
  const { entries } = search(dictionary, 'wrist', 'all');
  assert.deepEqual(entries[0], entries[1]);
  assert.notEqual(entries[0], entries[1]);
  assert.equal(entries[0], dictionary[1]);
  assert.equal(entries[1], dictionary[2]);
});
