import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { DICTIONARY_KEYS, MAX_DICTIONARY_BYTES, formatDictionaryFile, validateDictionary } from '../../build/dictionary-file.mjs';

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

// Where a text ends, as an editor and a hex viewer show it: line (CR LF, LF or CR), column in
// characters, byte offset of the UTF-8 form.
function endOf(text) {
  const lines = text.split(/\r\n|\r|\n/);
  return { line: lines.length, column: [...lines.at(-1)].length + 1, offset: Buffer.byteLength(text) };
}
const atEndOf = (text, record) => {
  const { line, column, offset } = endOf(text);
  return `at line ${line}, column ${column} \\(${record ? `record ${record}, ` : ''}byte offset ${offset}\\)`;
};
const lineEnds = { 'CR LF': '\r\n', LF: '\n', CR: '\r' };
// Two records; the second one's English value is where a test puts its bytes.
const twoRecords = (eol) =>
  formatDictionaryFile([full({ Karen: 'ခေါဟ်ၰုဲး', English: 'head' }), full({ Karen: 'နိုဝ် ', English: '@@' })]).replaceAll('\r\n', eol);

test('validator refuses bytes that are not UTF-8, naming record, line, column and byte offset', () => {
  const cases = [
    // [bytes in place of the value's text, what the message says]
    [[0xff], /byte FF, which never occurs in UTF-8/],
    [[0xf8, 0x88, 0x80, 0x80, 0x80], /byte F8, which never occurs/],
    [[0x80], /a continuation byte 80 with no lead byte/],
    [[0x41, 0xbf, 0x41], /a continuation byte BF with no lead byte/],
    [[0xc0, 0xaf], /byte C0, the lead of an overlong form/],
    [[0xc1, 0xbf], /byte C1, the lead of an overlong form/],
    [[0xe0, 0x80, 0xaf], /bytes E0 80: an overlong form/],
    [[0xf0, 0x8f, 0xbf, 0xbf], /bytes F0 8F: an overlong form/],
    [[0xed, 0xa0, 0x80], /bytes ED A0: an encoded surrogate/],
    [[0xed, 0xbf, 0xbf], /bytes ED BF: an encoded surrogate/],
    [[0xf4, 0x90, 0x80, 0x80], /bytes F4 90: a code point above U\+10FFFF/],
    [[0xe1, 0x80], /bytes E1 80 22: an incomplete sequence/],
    [[0xc3, 0x41], /bytes C3 41: an incomplete sequence/],
  ];
  for (const [name, eol] of Object.entries(lineEnds)) {
    const [before, after] = twoRecords(eol).split('@@');
    for (const [bad, reason] of cases) {
      const lead = bad[0] === 0x41 ? 1 : 0;
      const bytes = Buffer.concat([Buffer.from(before), Buffer.from(bad), Buffer.from(after)]);
      const where = atEndOf(before + 'A'.repeat(lead), 2);
      assert.throws(() => validateDictionary(bytes, 'd.json'), new RegExp(`^Error: d\\.json: not valid UTF-8 ${where}: ${reason.source}`), `${name} ${bad}`);
    }
    // Cut short by the end of the file, and only the first of two faults.
    assert.throws(() => validateDictionary(Buffer.concat([Buffer.from(before), Buffer.from([0xe1, 0x80])]), 'd.json'),
      new RegExp(`not valid UTF-8 ${atEndOf(before, 2)}: a sequence cut short by the end of the file \\(lead byte E1\\)`));
    const twoFaults = Buffer.from(before.replace('head', 'he\x01d') + '\x02' + after);
    twoFaults[twoFaults.indexOf(1)] = 0x80;
    twoFaults[twoFaults.indexOf(2)] = 0xff;
    assert.throws(() => validateDictionary(twoFaults, 'd.json'), new RegExp(`${atEndOf(before.slice(0, before.indexOf('head') + 2), 1)}: a continuation byte 80`));
  }
});

test('validator takes UTF-8 bytes up to the ends of each sequence length', () => {
  const value = 'a\u0080\u07ff\u0800\ud7ff\ue000\uffff\u{10000}\u{10ffff}ခ';
  const text = twoRecords('\r\n').replace('@@', value);
  const records = validateDictionary(Buffer.from(text, 'utf8'), 'd.json');
  assert.equal(records[1].English, value);
  assert.deepEqual(records, validateDictionary(text, 'd.json'));
});

test('validator refuses an escaped or raw lone surrogate with its position', () => {
  const cases = [
    // [JSON text of the value, refused at this text before it (null: accepted)]
    ['\\ud800', ''],
    ['ab\\uDBFF c', 'ab'],
    ['\\udc00', ''],
    ['\\ud800\\u0041', ''],
    ['\\udc00\\ud800', ''],
    ['ခ\\ud83d\\ude00\\ude00', 'ခ\\ud83d\\ude00'],
    ['\\ud83d', ''],
    ['\\\\ud800', null],
    ['\\ud83d\\ude00 \\u00e9 \\"', null],
  ];
  for (const [eol, separator] of Object.entries(lineEnds)) {
    const [before, after] = twoRecords(separator).split('@@');
    for (const [value, refusedAfter] of cases) {
      const text = before + value + after;
      if (refusedAfter === null) {
        assert.equal(validateDictionary(text, 'd.json')[1].English, JSON.parse(`"${value}"`), value);
        continue;
      }
      const escape = value.slice(refusedAfter.length, refusedAfter.length + 6);
      const where = atEndOf(before + refusedAfter, 2);
      const pattern = new RegExp(`^Error: d\\.json: the escape \\${escape} ${where} is a lone surrogate, not a character`);
      assert.throws(() => validateDictionary(text, 'd.json'), pattern, `${eol} ${value}`);
      assert.throws(() => validateDictionary(Buffer.from(text), 'd.json'), pattern, `${eol} ${value} as bytes`);
    }
    const raw = before + 'x\udc01' + after;
    assert.throws(() => validateDictionary(raw, 'd.json'), new RegExp(`^Error: d\\.json: U\\+DC01 ${atEndOf(before + 'x', 2)} is a lone surrogate`));
  }
});

test('validator names the right line for any line ends and any depth', () => {
  const three = formatDictionaryFile([full(), full(), full()]);
  for (const [name, eol] of Object.entries(lineEnds)) {
    const text = three.replaceAll('\r\n', eol);
    // Record 3 opens on line 20: "[" and two records of nine lines before it.
    assert.throws(() => validateDictionary(text.replace(/"English": null(?![^]*"English")/, '"English": 5'), 'd.json'),
      /record 3 \(line 20\), key "English": value is a number/, name);
    const broken = text.replace(/null(?![^]*null)/, 'nul');
    assert.throws(() => validateDictionary(broken, 'd.json'),
      new RegExp(`not valid JSON ${atEndOf(broken.slice(0, broken.lastIndexOf('nul')), 3)}: unknown word`), name);
  }
  const deep = [
    ['['.repeat(200_000), /^Error: d\.json: not valid JSON at line 1, column 200001 \(record 1, byte offset 200000\): unexpected end of text$/],
    ['[' + '{"Karen":'.repeat(100_000), /at line 1, column 900002 \(record 1, byte offset 900001\): unexpected end of text$/],
    ['[\n' + '['.repeat(100_000) + '}', /at line 2, column 100001 \(record 1, byte offset 100002\): unexpected character "}"$/],
    ['['.repeat(200_000) + ']'.repeat(200_000), /^Error: d\.json: record 1 \(line 1\) is an array, expected an object$/],
  ];
  for (const [text, pattern] of deep) {
    assert.throws(() => validateDictionary(text, 'd.json'), pattern);
  }
  // Byte offsets count the bytes of the characters before the fault; columns count characters.
  assert.throws(() => validateDictionary('["ခေါ", tru]', 'd.json'), /at line 1, column 9 \(record 2, byte offset 14\): unknown word/);
});

test('validator refuses an empty, marked, oversized or cut-short file with a message, never a crash', () => {
  const cases = [
    [Buffer.alloc(0), /^Error: d\.json: the file is empty/],
    [Buffer.from(' \r\n\t'), /^Error: d\.json: the file is empty/],
    ['', /^Error: d\.json: the file is empty/],
    [Buffer.from('\ufeff[]'), /^Error: d\.json: starts with a byte-order mark \(EF BB BF\)/],
    [Buffer.from('\ufeff[]', 'utf16le'), /^Error: d\.json: starts with a UTF-16 byte-order mark \(FF FE\)/],
    [Buffer.alloc(MAX_DICTIONARY_BYTES + 1, 0x20), new RegExp(`^Error: d\\.json: ${MAX_DICTIONARY_BYTES + 1} bytes, more than the ${MAX_DICTIONARY_BYTES}`)],
    [42, /^Error: d\.json: expected the file's bytes or text, got a number/],
  ];
  for (const [input, pattern] of cases) {
    assert.throws(() => validateDictionary(input, 'd.json'), pattern, String(input).slice(0, 20));
  }
  // Every cut of a small file stops with a message that places the fault within what is left.
  const bytes = Buffer.from(twoRecords('\r\n').replace('@@', 'ခ\\"\\u00e9'));
  assert.equal(validateDictionary(bytes, 'd.json').length, 2);
  for (let k = 0; k < bytes.length; k++) {
    let message = null;
    try {
      validateDictionary(bytes.subarray(0, k), 'd.json');
    } catch (error) {
      assert.equal(error.constructor, Error, `cut at ${k}`);
      message = error.message;
    }
    assert.ok(message, `cut at ${k} was accepted`);
    if (k === 0) continue;
    const m = /^d\.json: not valid (?:JSON|UTF-8) at line (\d+), column (\d+) \((?:record (\d+), )?byte offset (\d+)\): /.exec(message);
    assert.ok(m, `cut at ${k}: ${message}`);
    assert.ok(Number(m[4]) <= k, `cut at ${k}: ${message}`);
    assert.equal(Number(m[1]), endOf(bytes.subarray(0, Number(m[4])).toString()).line, `cut at ${k}: ${message}`);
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
    ['\ud83d\ude00', '"\ud83d\ude00"'],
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
  assert.throws(() => formatDictionaryFile([full(), full({ Burmese: 'a\ud800' })]), /record 2, key "Burmese": value holds a lone surrogate U\+D800/);
  assert.throws(() => formatDictionaryFile([full({ Karen: '\udfff\ud800' })]), /record 1, key "Karen": value holds a lone surrogate U\+DFFF/);
});

test('the committed dictionary re-formats to itself byte for byte', () => {
  const path = fileURLToPath(new URL('../dictionary.json', import.meta.url));
  const bytes = readFileSync(path);
  const records = validateDictionary(bytes.toString('utf8'), 'dictionary.json');
  assert.equal(Buffer.compare(Buffer.from(formatDictionaryFile(records), 'utf8'), bytes), 0);
});
