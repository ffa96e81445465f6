// Reading a built page folder: its files and the records embedded in its script.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

export function listFiles(dir) {
  const out = [];
  const walk = (sub) => {
    for (const e of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
      const rel = sub ? `${sub}/${e.name}` : e.name;
      if (e.isDirectory()) walk(rel);
      else out.push(rel);
    }
  };
  walk('');
  return out.sort();
}

// The single-quoted literal handed to JSON.parse in the page script, and the records it holds.
export function embeddedDictionary(scriptText) {
  const opener = "JSON.parse('";
  const start = scriptText.indexOf(opener);
  if (start < 0 || scriptText.indexOf(opener, start + 1) >= 0) {
    throw new Error('the page script must pass exactly one single-quoted literal to JSON.parse');
  }
  let i = start + opener.length;
  while (scriptText[i] !== "'") {
    if (i >= scriptText.length) throw new Error('unterminated literal');
    i += scriptText[i] === '\\' ? 2 : 1;
  }
  const literal = scriptText.slice(start + opener.length - 1, i + 1);
  if (scriptText[i + 1] !== ')') throw new Error('JSON.parse takes more than the literal');
  const text = vm.runInNewContext(literal);
  return { literal, text, records: JSON.parse(text) };
}
