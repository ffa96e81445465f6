import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { DICTIONARY_KEYS, formatDictionaryFile, validateDictionary } from '../../build/dictionary-file.mjs';

const K = DICTIONARY_KEYS;
const full = (over = {}) => Object.fromEntries(K.map((k) => [k, k in over ? over[k] : null]));
const recordText = (pairs) => `{${pairs.map(([k, v]) => `${JSON.stringify(k)}:${v}`).join(',')}}`;
const good = (k) => [k, '"x"'];
const okRecord = recordText(K.map(good));

test('validator rejects each kind of fault, naming where it is', () => {
  const cases = [
    // [text, pattern the message must match]
    ['[{"Karen": 1,', /^Error: d\.json: not valid JSON at line 1, column 14 .*end of text/],
    ['[\r\n  {"Karen": tru}]', /^Error: d\.json: not valid JSON at line 2, column 13 /],
    ['[1 2]', /not valid JSON at line 1, column 4 .*expected "," or "\]"/],
    ['["a\u0001"]', /not valid JSON at line 1, column 4 .*control character/],
    ['[] []', /not valid JSON at line 1, column 4 .*after the end/],
    ['{"Karen": null}', /^Error: d\.json: the top level is an object, expected an array/],
    ['"text"', /the top level is a text/],
    [`[${okRecord}, 7]`, /^Error: d\.json: record 2 \(line 1\) is a number, expected an object/],
    [`[${okRecord},\n null]`, /record 2 \(line 2\) is null, expected an object/],
    [`[${okRecord},\n[]]`, /record 2 \(line 2\) is an array/],
    [`[${recordText(K.slice(0, 6).map(good))}]`, /record 1 \(line 1\): missing key "Burmese Example"/],
    [`[${recordText([...K.map(good), ['Note', '"x"']])}]`, /record 1 \(line 1\): extra key "Note"/],
    [`[${recordText(K.map(good).map(([k, v]) => [k === 'English' ? 'english' : k, v]))}]`, /extra key "english"/],
    [`[${recordText([K[1], K[0], ...K.slice(2)].map(good))}]`, /record 1 \(line 1\): key "Word Class" out of order \(expected "Karen" as key 1\)/],
    [`[${recordText([...K.map(good), good('Karen')])}]`, /record 1 \(line 1\): key "Karen" appears more than once/],
    [`[${okRecord},${recordText([good('Karen'), ...K.map(good)])}]`, /record 2 \(line 1\): key "Karen" appears more than once/],
    [`[${recordText(K.map((k) => [k, k === 'Burmese' ? '""' : 'null']))}]`, /record 1 \(line 1\), key "Burmese": value is an empty text, expected null or a non-empty text/],
    [`[${recordText(K.map((k) => [k, k === 'English' ? '"  \\t "' : 'null']))}]`, /record 1 \(line 1\), key "English": value is white space only/],
    [`[${recordText(K.map((k) => [k, k === 'Word Class' ? '3' : 'null']))}]`, /key "Word Class": value is a number/],
    [`[${recordText(K.map((k) => [k, k === 'Karen' ? 'false' : 'null']))}]`, /key "Karen": value is a boolean/],
    [`[${recordText(K.map((k) => [k, k === 'Karen Example' ? '["a"]' : 'null']))}]`, /key "Karen Example": value is an array/],
    [`[${recordText(K.map((k) => [k, k === 'Burmese Example' ? '{"a":"b"}' : 'null']))}]`, /key "Burmese Example": value is an object/],
    ['\ufeff[]', /^Error: d\.json: starts with a byte-order mark/],
  ];
  for (const [text, pattern] of cases) {
    assert.throws(() => validateDictionary(text, 'd.json'), pattern, text);
  }
});

test('validator accepts nulls, spaces at the ends, and keys inside texts that look like keys', () => {
  const records = [
    full({ Karen: 'ခေါဟ်', English: ' head ' }),
    full(),
    full({ English: '"Karen": "x", {"Karen": null}' }),
  ];
  const text = formatDictionaryFile(records);
  assert.deepEqual(validateDictionary(text, 'd.json'), records);
  assert.deepEqual(validateDictionary(JSON.stringify(records), 'd.json'), records);
  assert.deepEqual(validateDictionary('[]', 'd.json'), []);
});

test('formatter writes the exact file form', () => {
  const records = [
    full({ Karen: 'ခေါဟ်ၰုဲး', English: 'say "hi" \\ now' }),
    full({ 'Word Class': '(n.)', English: 'tab\there\u2028' }),
  ];
  const expected = [
    '[',
    '  {',
    '    "Karen": "ခေါဟ်ၰုဲး",',
    '    "Word Class": null,',
    '    "English": "say \\"hi\\" \\\\ now",',
    '    "Burmese": null,',
    '    "Karen Example": null,',
    '    "English Example": null,',
    '    "Burmese Example": null',
    '  },',
    '  {',
    '    "Karen": null,',
    '    "Word Class": "(n.)",',
    '    "English": "tab\\there\u2028",',
    '    "Burmese": null,',
    '    "Karen Example": null,',
    '    "English Example": null,',
    '    "Burmese Example": null',
    '  }',
    ']',
  ].join('\r\n');
  assert.equal(formatDictionaryFile(records), expected);
  assert.equal(formatDictionaryFile([]), '[\r\n]');
});

test('formatter escapes only what JSON requires', () => {
  const cases = [
    ['\u0000\u001f\u007f', '"\\u0000\\u001f\u007f"'],
    ['\b\f\n\r\t', '"\\b\\f\\n\\r\\t"'],
    ['/<b>&\u2028\u2029\u200c', '"/<b>&\u2028\u2029\u200c"'],
    ['\u2019é', '"\u2019é"'],
    ['\ud800', '"\\ud800"'],
  ];
  for (const [value, written] of cases) {
    const text = formatDictionaryFile([full({ English: value })]);
    assert.ok(text.includes(`    "English": ${written},\r\n`), JSON.stringify(value));
    assert.equal(validateDictionary(text)[0].English, value);
  }
});

test('formatter refuses records it cannot write', () => {
  assert.throws(() => formatDictionaryFile([full(), 'x']), /record 2 is a text/);
  const partial = full();
  delete partial.Burmese;
  assert.throws(() => formatDictionaryFile([partial]), /record 1, key "Burmese": value is missing/);
  assert.throws(() => formatDictionaryFile([full({ Karen: 5 })]), /record 1, key "Karen": value is a number/);
  assert.throws(() => formatDictionaryFile([full(), { ...full(), Note: 'x' }]), /record 2: extra key "Note"/);
});

test('the committed dictionary re-formats to itself byte for byte', () => {
  const path = fileURLToPath(new URL('../dictionary.json', import.meta.url));
  const bytes = readFileSync(path);
  const records = validateDictionary(bytes.toString('utf8'), 'dictionary.json');
  assert.equal(Buffer.compare(Buffer.from(formatDictionaryFile(records), 'utf8'), bytes), 0);
});
