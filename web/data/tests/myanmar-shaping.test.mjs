// The sample's Myanmar-script text shapes cleanly: no value comes out with a dotted circle in
// the stand-in font, neither under the font's own rules nor under HarfBuzz's Myanmar shaper.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { validateDictionary } from '../../build/dictionary-file.mjs';
import { SHAPERS, STAND_IN_FONT, myanmarValues, textsWithDottedCircle } from '../shaping.mjs';

const font = process.env.TOLVARA_FONT || STAND_IN_FONT;
const text = readFileSync(new URL('../dictionary.json', import.meta.url), 'utf8');
const values = myanmarValues(validateDictionary(text, 'web/data/dictionary.json'));

test('the check finds the sequences that shape with a dotted circle, and passes the ones that do not', () => {
  const cases = [
    // [text, shapers that must show a dotted circle]
    ['ကူး', []],
    ['ခေါဟ်ၰုဲး', []],
    ['ဆန်ရင်းသည်', []],
    ['ကံင့်ႉ', []],
    ['ကူးး', ['graphite2']], // a visarga after another
    ['ငံင့်း', ['graphite2']], // a visarga after dot below and asat
    ['ကူး့', ['ot']], // a dot below after a visarga
    ['ာက', ['graphite2', 'ot']], // a vowel sign with no consonant
  ];
  for (const shaper of SHAPERS) {
    const found = textsWithDottedCircle(cases.map(([t]) => t), { font, shaper });
    const expected = cases.flatMap(([, shapers], i) => (shapers.includes(shaper) ? [i] : []));
    assert.deepEqual(found, expected, shaper);
  }
});

test('every Myanmar-script value of the sample shapes without a dotted circle', () => {
  assert.ok(values.length > 19000, `only ${values.length} Myanmar-script values found`);
  for (const shaper of SHAPERS) {
    const bad = textsWithDottedCircle(values.map((v) => v.text), { font, shaper }).map((i) => values[i]);
    const shown = bad.slice(0, 5).map((v) => `record ${v.position} ${v.key} ${JSON.stringify(v.text)}`);
    assert.equal(bad.length, 0, `${bad.length} values with a dotted circle under ${shaper}, e.g. ${shown.join('; ')}`);
  }
});
