// Shapes Myanmar-script texts with HarfBuzz's hb-shape (Debian's libharfbuzz-bin) and reports
// those that come out with a dotted circle, which a shaper inserts where a mark cannot attach:
// the reader sees "◌" in the text.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const STAND_IN_FONT = '/usr/share/fonts/truetype/padauk/Padauk-Regular.ttf';

// "graphite2" is the font's own rules, which WebKitGTK's HarfBuzz prefers for a font that has
// them (Padauk does); "ot" is HarfBuzz's Myanmar shaper, what a font without them gets (the
// real font). The two reject different sequences, so a text must pass both.
export const SHAPERS = ['graphite2', 'ot'];

const MYANMAR = /[\u1000-\u109f]/;

/** Every value of `records` that holds Myanmar script, with where it is. */
export function myanmarValues(records) {
  const out = [];
  records.forEach((record, i) => {
    for (const [key, value] of Object.entries(record)) {
      if (value !== null && MYANMAR.test(value)) out.push({ position: i + 1, key, text: value });
    }
  });
  return out;
}

function hbShape(font, shaper, args) {
  try {
    return execFileSync('hb-shape', [`--shapers=${shaper}`, '--no-glyph-names', '--no-positions', font, ...args], {
      encoding: 'utf8',
      maxBuffer: 1 << 30,
    });
  } catch (error) {
    const reason = error.code === 'ENOENT' ? 'hb-shape is not installed (Debian package libharfbuzz-bin)' : error.message;
    throw new Error(`cannot shape with ${shaper} in ${font}: ${reason}`);
  }
}

// Output lines look like "[1002=0|1038=1|636=2]": glyph id "=" cluster, one line per input line.
const glyphsOf = (line) =>
  line
    .replace(/^\[|\]$/g, '')
    .split('|')
    .map((g) => g.split('=')[0]);

/**
 * Shapes each text (one line each; no text may hold a line break) with `shaper` in `font` and
 * returns the indices of the texts whose glyphs include the font's dotted circle.
 */
export function textsWithDottedCircle(texts, { font = STAND_IN_FONT, shaper }) {
  const bad = texts.findIndex((t) => /[\r\n]/.test(t));
  if (bad >= 0) throw new Error(`text ${bad} holds a line break and cannot be shaped as one line`);
  if (texts.length === 0) return [];
  const [circle] = glyphsOf(hbShape(font, shaper, ['\u25cc']).trim());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvara-shaping-'));
  try {
    const file = path.join(dir, 'texts.txt');
    fs.writeFileSync(file, `${texts.join('\n')}\n`);
    const lines = hbShape(font, shaper, [`--text-file=${file}`]).split('\n').filter((l) => l !== '');
    if (lines.length !== texts.length) throw new Error(`hb-shape gave ${lines.length} lines for ${texts.length} texts`);
    return lines.flatMap((line, i) => (glyphsOf(line).includes(circle) ? [i] : []));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
