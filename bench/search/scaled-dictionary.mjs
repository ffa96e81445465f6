#!/usr/bin/env node
// Writes a dictionary N times the size of the sample, for measuring how the search scales:
//   node bench/search/scaled-dictionary.mjs [--times N] [--from FILE] --out FILE
//
// Copy 0 is the sample itself; every later copy has the sample's records in the same order with
// their letters swapped by a fixed permutation of its own, so that the copies hold different
// texts (no string is shared between copies by accident) of the same lengths and scripts, and
// an entry costs the search as much in every copy. The letters of the bench's queries
// (KEPT_LETTERS) map to themselves, so each of those queries matches exactly N times as often as
// in the sample. Deterministic: the same sample gives the same file byte for byte.

import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { DICTIONARY_KEYS, formatDictionaryFile, validateDictionary } from '../../web/build/dictionary-file.mjs';

// The letters of the queries that bench/search/run.sh times ("a", "no such text", "သည်", "ခေါ"),
// in lower and upper case, and the Myanmar marks (which are never swapped).
export const KEPT_LETTERS = 'anosuchtexNOSUCHTEXAသညခ';

// Letters that are swapped among themselves, each group with its own kind: Latin small, Latin
// capital, and the Myanmar consonants (a consonant for a consonant keeps every syllable's shape).
function swappableGroups() {
  const kept = new Set(KEPT_LETTERS);
  const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => String.fromCharCode(from + i));
  return [
    range(0x61, 0x7a), // a-z
    range(0x41, 0x5a), // A-Z
    range(0x1000, 0x1020), // MYANMAR LETTER KA .. MYANMAR LETTER LLA
  ].map((group) => group.filter((c) => !kept.has(c)));
}

// mulberry32: a small fixed-seed generator, so that the output does not depend on Node's Math.random.
function generator(seed) {
  let state = seed | 0;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A map from each swappable letter to another of its group; no letter maps to itself, so that
// every text that holds a swappable letter differs from its original.
function letterMap(copy) {
  const random = generator(0x5ca1ed00 + copy);
  const map = new Map();
  for (const group of swappableGroups()) {
    // A random cyclic order of the group: each letter goes to the next one in it.
    const order = [...group];
    for (let i = order.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [order[i], order[j]] = [order[j], order[i]];
    }
    order.forEach((c, i) => map.set(c, order[(i + 1) % order.length]));
  }
  return map;
}

function swapLetters(text, map) {
  let out = '';
  for (const c of text) out += map.get(c) ?? c;
  return out;
}

/** The records of `sample` repeated `times` times, every copy after the first with swapped letters. */
export function scaledRecords(sample, times) {
  const records = [...sample];
  for (let copy = 1; copy < times; copy++) {
    const map = letterMap(copy);
    for (const record of sample) {
      const varied = {};
      // The word class keeps its tag: it is one of five and never searched.
      for (const key of DICTIONARY_KEYS) {
        varied[key] = record[key] === null || key === 'Word Class' ? record[key] : swapLetters(record[key], map);
      }
      records.push(varied);
    }
  }
  return records;
}

function parseArgs(argv) {
  const options = {
    times: 10,
    from: fileURLToPath(new URL('../../web/data/dictionary.json', import.meta.url)),
    out: null,
  };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag === '--times' && /^[1-9][0-9]*$/.test(value ?? '')) options.times = Number(value);
    else if (flag === '--from' && value) options.from = value;
    else if (flag === '--out' && value) options.out = value;
    else throw new Error(`usage: scaled-dictionary.mjs [--times N] [--from FILE] --out FILE (bad argument "${flag}")`);
  }
  if (options.out === null) throw new Error('usage: scaled-dictionary.mjs [--times N] [--from FILE] --out FILE (no --out)');
  return options;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  try {
    const options = parseArgs(process.argv.slice(2));
    const sample = validateDictionary(readFileSync(options.from), options.from);
    const text = formatDictionaryFile(scaledRecords(sample, options.times));
    // The page build checks the result again, so a fault here cannot slip into a bench build.
    writeFileSync(options.out, text);
  } catch (error) {
    console.error(`scaled-dictionary: ${error.message}`);
    process.exit(1);
  }
}
