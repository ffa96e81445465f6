// The dictionary file: checking a dictionary.json we are given, and writing the
// indented CR LF form that ships as /dictionary.json.

/** The seven record keys, in the order every record must hold them. */
export const DICTIONARY_KEYS = Object.freeze([
  'Karen',
  'Word Class',
  'English',
  'Burmese',
  'Karen Example',
  'English Example',
  'Burmese Example',
]);

const KEY_SET = new Set(DICTIONARY_KEYS);

function lineAndColumn(text, offset) {
  let line = 1;
  let lineStart = 0;
  for (let i = 0; i < offset && i < text.length; i++) {
    if (text.charCodeAt(i) === 10) {
      line++;
      lineStart = i + 1;
    }
  }
  return { line, column: offset - lineStart + 1 };
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'string') return value === '' ? 'an empty text' : 'a text';
  return typeof value === 'object' ? 'an object' : `a ${typeof value}`;
}

// V8's JSON.parse messages do not always say where the fault is, so a failed parse
// is walked again by this small checker, which returns the offset and the reason.
function findSyntaxFault(text) {
  let i = 0;
  const fail = (reason) => {
    const error = new Error(reason);
    error.offset = i;
    throw error;
  };
  const ws = () => {
    while (i < text.length && isSpace(text.charCodeAt(i))) i++;
  };
  const literal = (word) => {
    if (text.startsWith(word, i)) i += word.length;
    else fail('unknown word');
  };
  const string = () => {
    i++;
    while (i < text.length) {
      const c = text.charCodeAt(i);
      if (c === 34) {
        i++;
        return;
      }
      if (c < 0x20) fail('control character in a string');
      if (c === 92) {
        const e = text[i + 1];
        if (e === 'u') {
          if (!/^[0-9a-fA-F]{4}$/.test(text.slice(i + 2, i + 6))) fail('bad \\u escape');
          i += 6;
        } else if (e !== undefined && '"\\/bfnrt'.includes(e)) {
          i += 2;
        } else {
          fail('bad escape');
        }
        continue;
      }
      i++;
    }
    fail('unterminated string');
  };
  const number = () => {
    const m = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(i, i + 400));
    if (!m) fail('bad number');
    i += m[0].length;
  };
  const value = () => {
    ws();
    if (i >= text.length) fail('unexpected end of text');
    const c = text[i];
    if (c === '{') {
      i++;
      ws();
      if (text[i] === '}') {
        i++;
        return;
      }
      for (;;) {
        ws();
        if (text[i] !== '"') fail(i >= text.length ? 'unexpected end of text' : 'expected a key');
        string();
        ws();
        if (text[i] !== ':') fail(i >= text.length ? 'unexpected end of text' : 'expected ":"');
        i++;
        value();
        ws();
        if (text[i] === ',') {
          i++;
          continue;
        }
        if (text[i] === '}') {
          i++;
          return;
        }
        fail(i >= text.length ? 'unexpected end of text' : 'expected "," or "}"');
      }
    }
    if (c === '[') {
      i++;
      ws();
      if (text[i] === ']') {
        i++;
        return;
      }
      for (;;) {
        value();
        ws();
        if (text[i] === ',') {
          i++;
          continue;
        }
        if (text[i] === ']') {
          i++;
          return;
        }
        fail(i >= text.length ? 'unexpected end of text' : 'expected "," or "]"');
      }
    }
    if (c === '"') return string();
    if (c === 't') return literal('true');
    if (c === 'f') return literal('false');
    if (c === 'n') return literal('null');
    if (c === '-' || (c >= '0' && c <= '9')) return number();
    fail(`unexpected character ${JSON.stringify(c)}`);
  };
  try {
    value();
    ws();
    if (i < text.length) fail('text after the end of the JSON value');
  } catch (error) {
    return { offset: error.offset, reason: error.message };
  }
  return null;
}

function skipString(text, i) {
  // i points at the opening quote; returns the index after the closing quote.
  for (i++; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 92) i++;
    else if (c === 34) return i + 1;
  }
  return i;
}

function isSpace(c) {
  return c === 32 || c === 9 || c === 10 || c === 13;
}

// JSON.parse keeps only the last of two equal keys, so the keys of each record are
// read again from the raw text, in order and with repeats. The text is known to be
// valid JSON here, which keeps this walk small.
function scanRecordKeys(text) {
  const records = [];
  let depth = 0;
  let current = null;
  for (let i = 0; i < text.length; ) {
    const c = text.charCodeAt(i);
    if (c === 34) {
      const end = skipString(text, i);
      if (depth === 2 && current) {
        let j = end;
        while (j < text.length && isSpace(text.charCodeAt(j))) j++;
        if (text.charCodeAt(j) === 58) current.keys.push(JSON.parse(text.slice(i, end)));
      }
      i = end;
      continue;
    }
    if (c === 91 || c === 123) {
      depth++;
      if (depth === 2) {
        current = { start: i, keys: [] };
        records.push(current);
      }
    } else if (c === 93 || c === 125) {
      depth--;
      if (depth === 1) current = null;
    } else if (depth === 1 && !isSpace(c) && c !== 44) {
      // A scalar element of the top-level array: keep the count of records right.
      records.push({ start: i, keys: [] });
      while (i < text.length && !isSpace(text.charCodeAt(i)) && text.charCodeAt(i) !== 44 && text.charCodeAt(i) !== 93) {
        if (text.charCodeAt(i) === 34) i = skipString(text, i) - 1;
        i++;
      }
      continue;
    }
    i++;
  }
  return records;
}

function keyFault(keys) {
  const seen = new Set();
  for (const key of keys) {
    if (seen.has(key)) return `key ${JSON.stringify(key)} appears more than once`;
    seen.add(key);
  }
  for (const key of keys) {
    if (!KEY_SET.has(key)) return `extra key ${JSON.stringify(key)}`;
  }
  for (const key of DICTIONARY_KEYS) {
    if (!seen.has(key)) return `missing key ${JSON.stringify(key)}`;
  }
  for (let i = 0; i < DICTIONARY_KEYS.length; i++) {
    if (keys[i] !== DICTIONARY_KEYS[i]) {
      return `key ${JSON.stringify(keys[i])} out of order (expected ${JSON.stringify(DICTIONARY_KEYS[i])} as key ${i + 1})`;
    }
  }
  return null;
}

/**
 * Parses and checks a dictionary file's text; returns the records (an array of
 * objects with the seven keys in order, each value null or a text that is not
 * empty and not white space only). Throws an Error naming `sourceName`, the
 * record number (from 1), the key and the line of the first fault.
 */
export function validateDictionary(text, sourceName = 'dictionary.json') {
  if (typeof text !== 'string') throw new Error(`${sourceName}: expected the file's text, got ${describe(text)}`);
  if (text.charCodeAt(0) === 0xfeff) throw new Error(`${sourceName}: starts with a byte-order mark`);
  let records;
  try {
    records = JSON.parse(text);
  } catch (error) {
    const fault = findSyntaxFault(text);
    if (!fault) throw new Error(`${sourceName}: not valid JSON: ${error.message}`);
    const { line, column } = lineAndColumn(text, fault.offset);
    throw new Error(`${sourceName}: not valid JSON at line ${line}, column ${column} (offset ${fault.offset}): ${fault.reason}`);
  }
  if (!Array.isArray(records)) {
    throw new Error(`${sourceName}: the top level is ${describe(records)}, expected an array of records`);
  }
  const scanned = scanRecordKeys(text);
  // The line is only worked out for a fault: counting lines for every record is quadratic.
  const where = (i) => {
    const line = scanned[i] ? ` (line ${lineAndColumn(text, scanned[i].start).line})` : '';
    return `${sourceName}: record ${i + 1}${line}`;
  };
  for (let i = 0; i < records.length; i++) {
    const record = records[i];
    if (record === null || typeof record !== 'object' || Array.isArray(record)) {
      throw new Error(`${where(i)} is ${describe(record)}, expected an object`);
    }
    const fault = keyFault(scanned[i] ? scanned[i].keys : Object.keys(record));
    if (fault) throw new Error(`${where(i)}: ${fault}`);
    for (const key of DICTIONARY_KEYS) {
      const value = record[key];
      if (value === null) continue;
      if (typeof value !== 'string' || value === '') {
        throw new Error(`${where(i)}, key ${JSON.stringify(key)}: value is ${describe(value)}, expected null or a non-empty text`);
      }
      if (value.trim() === '') {
        throw new Error(`${where(i)}, key ${JSON.stringify(key)}: value is white space only, expected null or a text`);
      }
    }
  }
  return records;
}

/**
 * Writes records as the shipped dictionary.json text: two-space indent, one
 * field a line, CR LF line ends, no final line break, non-ASCII as itself.
 * Encode the result as UTF-8 (no byte-order mark). Throws on a record that
 * lacks one of the seven keys, has another key, or holds a value that is neither
 * text nor null.
 */
export function formatDictionaryFile(records) {
  if (!Array.isArray(records)) throw new Error(`expected an array of records, got ${describe(records)}`);
  const lines = ['['];
  records.forEach((record, i) => {
    if (record === null || typeof record !== 'object' || Array.isArray(record)) {
      throw new Error(`record ${i + 1} is ${describe(record)}, expected an object`);
    }
    const extra = Object.keys(record).find((key) => !KEY_SET.has(key));
    if (extra !== undefined) throw new Error(`record ${i + 1}: extra key ${JSON.stringify(extra)}`);
    lines.push('  {');
    DICTIONARY_KEYS.forEach((key, k) => {
      const value = record[key];
      if (value !== null && typeof value !== 'string') {
        throw new Error(`record ${i + 1}, key ${JSON.stringify(key)}: value is ${value === undefined ? 'missing' : describe(value)}`);
      }
      // JSON.stringify escapes exactly what JSON requires: quote, backslash,
      // U+0000 to U+001F and lone surrogates; U+2028/2029 stay as themselves.
      const comma = k < DICTIONARY_KEYS.length - 1 ? ',' : '';
      lines.push(`    ${JSON.stringify(key)}: ${JSON.stringify(value)}${comma}`);
    });
    lines.push(i < records.length - 1 ? '  },' : '  }');
  });
  lines.push(']');
  return lines.join('\r\n');
}
