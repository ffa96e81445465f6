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

/** The largest dictionary file the build takes: far above any real one, far below what breaks Node. */
export const MAX_DICTIONARY_BYTES = 64 * 1024 * 1024;

const KEY_SET = new Set(DICTIONARY_KEYS);

function isSpace(c) {
  return c === 32 || c === 9 || c === 10 || c === 13;
}

const hex = (byte) => byte.toString(16).toUpperCase().padStart(2, '0');
const codePointName = (code) => `U+${code.toString(16).toUpperCase().padStart(4, '0')}`;

// Where a string index lies: line (CR LF, LF and a lone CR each end one), column in characters
// from 1, and the offset in bytes of the UTF-8 text. One pass: only used once a fault is found.
function positionOf(text, index) {
  let line = 1;
  let lineStart = 0;
  let bytes = 0;
  for (let i = 0; i < index; i++) {
    const c = text.charCodeAt(i);
    if (c === 13 || c === 10) {
      if (!(c === 10 && i > 0 && text.charCodeAt(i - 1) === 13)) line++;
      lineStart = i + 1;
    }
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < index && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  let column = 1;
  for (let i = lineStart; i < index; i++) {
    const c = text.charCodeAt(i);
    if (!(c >= 0xdc00 && c <= 0xdfff && i > lineStart && (text.charCodeAt(i - 1) & 0xfc00) === 0xd800)) column++;
  }
  return { line, column, bytes };
}

// The record (from 1) that a string index falls in, read from the text up to there alone, so it
// works on text that is not valid JSON further on; null outside the top-level array. A position
// between two records counts as the start of the next one.
function recordAt(text, index) {
  let depth = 0;
  let topIsArray = false;
  let count = 0;
  let expectElement = false;
  for (let i = 0; i < index && i < text.length; ) {
    const c = text.charCodeAt(i);
    if (isSpace(c)) {
      i++;
      continue;
    }
    if (depth === 1 && topIsArray && expectElement && c !== 93) {
      count++;
      expectElement = false;
    }
    if (c === 34) {
      i = skipString(text, i);
      continue;
    }
    if (c === 91 || c === 123) {
      if (depth === 0) topIsArray = c === 91;
      depth++;
      if (depth === 1) expectElement = true;
    } else if (c === 93 || c === 125) {
      depth--;
      if (depth <= 0) return null;
    } else if (c === 44 && depth === 1) {
      expectElement = true;
    }
    i++;
  }
  if (!topIsArray || depth < 1) return null;
  if (depth === 1 && expectElement) return count + 1;
  return count > 0 ? count : null;
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'string') return value === '' ? 'an empty text' : 'a text';
  return typeof value === 'object' ? 'an object' : `a ${typeof value}`;
}

// "line 40, column 12 (record 3, byte offset 1234)": where a string index is, for fault messages.
function place(text, index, byteOffset) {
  const { line, column, bytes } = positionOf(text, index);
  const record = recordAt(text, index);
  return `line ${line}, column ${column} (${record === null ? '' : `record ${record}, `}byte offset ${byteOffset ?? bytes})`;
}

// The first bytes that are not UTF-8: their offset and what is wrong. Follows the
// Unicode rules: no overlong forms, no surrogates (ED A0..BF), nothing above U+10FFFF.
function findUtf8Fault(bytes) {
  const n = bytes.length;
  for (let i = 0; i < n; ) {
    const b = bytes[i];
    if (b < 0x80) {
      i++;
      continue;
    }
    let need;
    let low = 0x80;
    let high = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) need = 1;
    else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b === 0xe0) low = 0xa0;
      if (b === 0xed) high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b === 0xf0) low = 0x90;
      if (b === 0xf4) high = 0x8f;
    } else if (b >= 0x80 && b <= 0xbf) {
      return { offset: i, reason: `a continuation byte ${hex(b)} with no lead byte before it` };
    } else if (b === 0xc0 || b === 0xc1) {
      return { offset: i, reason: `byte ${hex(b)}, the lead of an overlong form` };
    } else {
      return { offset: i, reason: `byte ${hex(b)}, which never occurs in UTF-8` };
    }
    for (let k = 1; k <= need; k++) {
      if (i + k >= n) {
        return { offset: i, reason: `a sequence cut short by the end of the file (lead byte ${hex(b)})` };
      }
      const c = bytes[i + k];
      const lo = k === 1 ? low : 0x80;
      const hi = k === 1 ? high : 0xbf;
      if (c < lo || c > hi) {
        const seen = Array.from(bytes.subarray(i, i + k + 1), hex).join(' ');
        let what = 'an incomplete sequence';
        if (c >= 0x80 && c <= 0xbf) {
          if (b === 0xed) what = 'an encoded surrogate (U+D800 to U+DFFF are not characters)';
          else if (b === 0xe0 || b === 0xf0) what = 'an overlong form';
          else if (b === 0xf4) what = 'a code point above U+10FFFF';
        }
        return { offset: i, reason: `bytes ${seen}: ${what}` };
      }
    }
    i += need + 1;
  }
  return null;
}

// The file's bytes as text, or an error at the first fault of encoding.
function decodeUtf8(bytes, sourceName) {
  if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    throw new Error(`${sourceName}: starts with a byte-order mark (EF BB BF); save it as UTF-8 without one`);
  }
  if (bytes.length >= 2 && ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff))) {
    throw new Error(`${sourceName}: starts with a UTF-16 byte-order mark (${hex(bytes[0])} ${hex(bytes[1])}); save it as UTF-8`);
  }
  try {
    // The native decoder checks the whole file fast; the walk below runs only when it refuses.
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    const fault = findUtf8Fault(bytes);
    if (!fault) throw new Error(`${sourceName}: not valid UTF-8`);
    const before = Buffer.from(bytes.buffer, bytes.byteOffset, fault.offset).toString('utf8');
    throw new Error(`${sourceName}: not valid UTF-8 at ${place(before, before.length, fault.offset)}: ${fault.reason}`);
  }
}

// The index of a lone surrogate in a text, or null. With the u flag a pair is one code point,
// so only a lone half is of the surrogate category.
function findLoneSurrogate(text) {
  if (!/[\ud800-\udfff]/.test(text)) return null;
  const match = /\p{Cs}/u.exec(text);
  return match ? match.index : null;
}

// An escape \uD800 to \uDFFF that is not half of a pair: JSON.parse takes it, but it is no
// character, so the page would show a broken glyph. The text is valid JSON here, so every
// backslash starts an escape inside a string.
function findLoneSurrogateEscape(text) {
  const surrogate = (at) => {
    if (text.charCodeAt(at) !== 92 || text.charCodeAt(at + 1) !== 117) return 0;
    const code = Number.parseInt(text.slice(at + 2, at + 6), 16);
    if (code >= 0xd800 && code <= 0xdbff) return 1;
    if (code >= 0xdc00 && code <= 0xdfff) return 2;
    return 0;
  };
  for (let i = text.indexOf('\\'); i !== -1; ) {
    let next = i + (text.charCodeAt(i + 1) === 117 ? 6 : 2);
    const kind = surrogate(i);
    if (kind === 2) return i;
    if (kind === 1) {
      if (surrogate(next) !== 2) return i;
      next += 6;
    }
    i = text.indexOf('\\', next);
  }
  return -1;
}

// V8's JSON.parse messages do not always say where the fault is, so a failed parse is walked
// again by this small checker, which returns the index and the reason. It keeps its own stack:
// a file of nothing but "[" must not overflow the call stack.
function findSyntaxFault(text) {
  const n = text.length;
  let i = 0;
  const fault = (reason) => ({ offset: i, reason: i >= n ? 'unexpected end of text' : reason });
  const ws = () => {
    while (i < n && isSpace(text.charCodeAt(i))) i++;
  };
  const number = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;
  // Reads a string at i; returns a reason when it is not one.
  const string = () => {
    i++;
    while (i < n) {
      const c = text.charCodeAt(i);
      if (c === 34) {
        i++;
        return null;
      }
      if (c < 0x20) return 'control character in a string';
      if (c === 92) {
        const e = text[i + 1];
        if (e === 'u') {
          if (!/^[0-9a-fA-F]{4}$/.test(text.slice(i + 2, i + 6))) return 'bad \\u escape';
          i += 6;
        } else if (e !== undefined && '"\\/bfnrt'.includes(e)) {
          i += 2;
        } else {
          return e === undefined ? 'unterminated string' : 'bad escape';
        }
        continue;
      }
      i++;
    }
    return 'unterminated string';
  };
  const key = () => {
    ws();
    if (text[i] !== '"') return 'expected a key';
    const bad = string();
    if (bad) return bad;
    ws();
    if (text[i] !== ':') return 'expected ":"';
    i++;
    return null;
  };
  const stack = [];
  for (;;) {
    // A value starts here.
    ws();
    if (i >= n) return fault('unexpected end of text');
    const c = text[i];
    let opened = false;
    if (c === '{' || c === '[') {
      i++;
      ws();
      if (text[i] === (c === '{' ? '}' : ']')) {
        i++;
      } else {
        stack.push(c);
        if (c === '{') {
          const bad = key();
          if (bad) return fault(bad);
        }
        opened = true;
      }
    } else if (c === '"') {
      const bad = string();
      if (bad) return fault(bad);
    } else if (c === 't' || c === 'f' || c === 'n') {
      const word = c === 't' ? 'true' : c === 'f' ? 'false' : 'null';
      if (!text.startsWith(word, i)) return fault('unknown word');
      i += word.length;
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      number.lastIndex = i;
      if (!number.test(text)) return fault('bad number');
      i = number.lastIndex;
    } else {
      return fault(`unexpected character ${JSON.stringify(c)}`);
    }
    if (opened) continue;
    // After a value: close what is complete, then the next element or the end.
    for (;;) {
      ws();
      if (stack.length === 0) return i < n ? fault('text after the end of the JSON value') : null;
      const top = stack[stack.length - 1];
      const close = top === '{' ? '}' : ']';
      if (text[i] === close) {
        i++;
        stack.pop();
        continue;
      }
      if (text[i] !== ',') return fault(`expected "," or "${close}"`);
      i++;
      if (top === '{') {
        const bad = key();
        if (bad) return fault(bad);
      }
      break;
    }
  }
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
 * Parses and checks a dictionary file, given as its bytes (checked as UTF-8 first) or as text;
 * returns the records (an array of objects with the seven keys in order, each value null or a
 * text that is not empty and not white space only). Throws an Error naming `sourceName`, the
 * record number (from 1), the key and the line of the first fault; faults of encoding and syntax
 * also name the column and the byte offset.
 */
export function validateDictionary(input, sourceName = 'dictionary.json') {
  let text;
  if (input instanceof Uint8Array) {
    if (input.length > MAX_DICTIONARY_BYTES) {
      throw new Error(`${sourceName}: ${input.length} bytes, more than the ${MAX_DICTIONARY_BYTES} a dictionary may have`);
    }
    text = decodeUtf8(input, sourceName);
  } else if (typeof input === 'string') {
    text = input;
    if (text.charCodeAt(0) === 0xfeff) throw new Error(`${sourceName}: starts with a byte-order mark`);
    const lone = findLoneSurrogate(text);
    if (lone !== null) {
      throw new Error(`${sourceName}: ${codePointName(text.charCodeAt(lone))} at ${place(text, lone)} is a lone surrogate, not a character`);
    }
  } else {
    throw new Error(`${sourceName}: expected the file's bytes or text, got ${describe(input)}`);
  }
  if (text.trim() === '') throw new Error(`${sourceName}: the file is empty, expected a JSON array of records`);
  let records;
  try {
    records = JSON.parse(text);
  } catch (error) {
    const fault = findSyntaxFault(text);
    if (!fault) throw new Error(`${sourceName}: not valid JSON: ${error.message}`);
    throw new Error(`${sourceName}: not valid JSON at ${place(text, fault.offset)}: ${fault.reason}`);
  }
  const escape = findLoneSurrogateEscape(text);
  if (escape !== -1) {
    throw new Error(
      `${sourceName}: the escape ${text.slice(escape, escape + 6)} at ${place(text, escape)} is a lone surrogate, not a character`,
    );
  }
  if (!Array.isArray(records)) {
    throw new Error(`${sourceName}: the top level is ${describe(records)}, expected an array of records`);
  }
  const scanned = scanRecordKeys(text);
  // The line is only worked out for a fault: counting lines for every record is quadratic.
  const where = (i) => {
    const line = scanned[i] ? ` (line ${positionOf(text, scanned[i].start).line})` : '';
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
 * text nor null, or a text with a lone surrogate.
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
      // UTF-8 has no form for a lone surrogate; written as an escape it would reach the page as
      // a broken glyph.
      const lone = value === null ? null : findLoneSurrogate(value);
      if (lone !== null) {
        throw new Error(`record ${i + 1}, key ${JSON.stringify(key)}: value holds a lone surrogate ${codePointName(value.charCodeAt(lone))}`);
      }
      // JSON.stringify escapes exactly what JSON requires: quote, backslash and
      // U+0000 to U+001F; U+2028/2029 stay as themselves.
      const comma = k < DICTIONARY_KEYS.length - 1 ? ',' : '';
      lines.push(`    ${JSON.stringify(key)}: ${JSON.stringify(value)}${comma}`);
    });
    lines.push(i < records.length - 1 ? '  },' : '  }');
  });
  lines.push(']');
  return lines.join('\r\n');
}
