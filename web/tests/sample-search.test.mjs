// The page's search over the whole dictionary the program is built with (the sample by default).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { importPageModule, webDir } from './load-ts.mjs';

const { search } = await importPageModule('src/search.ts');
const dictionaryPath = process.env.TOLVARA_DICTIONARY || path.join(webDir, 'data/dictionary.json');
const dictionary = JSON.parse(fs.readFileSync(dictionaryPath, 'utf8'));
const isSample = path.resolve(dictionaryPath) === path.join(webDir, 'data/dictionary.json');

// A plain scan written apart from the page's code: trim for the blank test, full lower-casing,
// substring test on the searched fields, every match counted.
const searchedFields = {
  all: ['Karen', 'English', 'Burmese'],
  karen: ['Karen'],
  english: ['English'],
  burmese: ['Burmese'],
};
function referenceScan(query, filter) {
  const matches = [];
  if (query.trim() !== '') {
    const needle = query.toLowerCase();
    for (const entry of dictionary) {
      if (searchedFields[filter].some((k) => typeof entry[k] === 'string' && entry[k].toLowerCase().includes(needle))) {
        matches.push(entry);
      }
    }
  }
  return matches;
}

// Queries taken from the data itself: pieces of values from records spread over the whole list,
// in their own case and in capitals, with a space added at either end, plus a few made-up ones.
function sampleQueries() {
  const queries = new Set(['a', 'e', ' ', 'the ', ' of', 'xyzzy', '\u200c', '\u1004\u103a', 'ဟ်', '(', ')', '-', '&', '’']);
  for (let i = 0; i < dictionary.length; i += 97) {
    const entry = dictionary[i];
    for (const key of ['Karen', 'English', 'Burmese', 'English Example']) {
      const value = entry[key];
      if (!value) continue;
      const start = i % Math.max(1, value.length - 2);
      const piece = value.slice(start, start + 2 + (i % 5));
      queries.add(piece);
      if (i % 3 === 0) queries.add(piece.toUpperCase());
      if (i % 7 === 0) queries.add(` ${piece}`);
      if (i % 11 === 0) queries.add(`${piece} `);
    }
  }
  return [...queries];
}

test('the search agrees with a plain scan for hundreds of queries under every filter', () => {
  const queries = sampleQueries();
  assert.ok(queries.length >= 300, `only ${queries.length} queries`);
  for (const query of queries) {
    for (const filter of Object.keys(searchedFields)) {
      const expected = referenceScan(query, filter);
      const result = search(dictionary, query, filter);
      const label = `${JSON.stringify(query)} under ${filter}`;
      assert.equal(result.total, expected.length, `${label}: total`);
      assert.equal(result.truncated, expected.length > 100, `${label}: truncated`);
      assert.equal(result.entries.length, Math.min(100, expected.length), `${label}: listed`);
      result.entries.forEach((e, i) => assert.ok(e === expected[i], `${label}: entry ${i}`));
    }
  }
});

// Figures the sample dictionary is made to give. [query, filter, total, records (1-based) that
// must be listed first, records that must be listed somewhere, records that must not be listed]
const sampleFigures = [
  ['head', 'all', 68, [1, 24]],
  ['HEAD', 'all', 68, [1, 24]],
  ['head ', 'all', 9, [], [], [1]],
  [' head', 'all', 20],
  ['a', 'all', 7252, [1, 2, 5, 7]],
  ['a', 'english', 7252, [1, 2, 5, 7]],
  ['a', 'karen', 0],
  ['a', 'burmese', 0],
  ['zoology', 'all', 1, [8679]],
  ['(n.)', 'all', 0],
  ['(n.)', 'karen', 0],
  ['(n.)', 'english', 0],
  ['(n.)', 'burmese', 0],
  ['whole rice', 'all', 0],
  ['သည်', 'all', 429],
  ['သည်', 'burmese', 429],
  ['သည်', 'karen', 0],
  ['သည်', 'english', 0],
  ['wrist', 'all', 4, [], [9, 33]],
  ['motorway', 'english', undefined, [], [5437]],
  [' motorway', 'english', undefined, [], [5437]],
  ['ei', 'all', 100],
  ['cha', 'all', 101],
];

test('the sample dictionary gives the documented figures', { skip: !isSample && 'built with another dictionary' }, () => {
  for (const [query, filter, total, first = [], somewhere = [], never = []] of sampleFigures) {
    const label = `${JSON.stringify(query)} under ${filter}`;
    const result = search(dictionary, query, filter);
    if (total !== undefined) assert.equal(result.total, total, `${label}: total`);
    assert.equal(result.truncated, result.total > 100, `${label}: truncated`);
    first.forEach((n, i) => assert.ok(result.entries[i] === dictionary[n - 1], `${label}: entry ${i} is record ${n}`));
    for (const n of somewhere) assert.ok(result.entries.includes(dictionary[n - 1]), `${label}: lists record ${n}`);
    for (const n of never) assert.ok(!result.entries.includes(dictionary[n - 1]), `${label}: leaves out record ${n}`);
  }
  for (const n of [9436, 9666, 9784]) {
    assert.ok(Object.values(dictionary[n - 1]).every((v) => v === null), `record ${n} is empty`);
  }
});
