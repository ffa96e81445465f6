import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { validateDictionary } from '../../build/dictionary-file.mjs';
import { measureFacts } from '../facts.mjs';

const text = readFileSync(new URL('../dictionary.json', import.meta.url), 'utf8');
const records = validateDictionary(text, 'web/data/dictionary.json');

test('the committed sample shows every figure of the real data', () => {
  const facts = measureFacts(records, text);
  for (const [name, actual, expected] of facts) assert.deepEqual(actual, expected, name);
});

const failing = (list, fileText = null) =>
  measureFacts(list, fileText)
    .filter(([, actual, expected]) => JSON.stringify(actual) !== JSON.stringify(expected))
    .map(([name]) => name);

test('the figure checks notice a changed record', () => {
  const cases = [
    // [what changes, a figure that must then fail]
    [(r) => { r[49].Karen = r[49].Karen.trim(); }, 'record 50'],
    [(r) => { r[32] = { ...r[32], English: 'wrist ' }; }, 'duplicates'],
    [(r) => { r[100].English = 'receipt'; }, 'search "ei" under all'],
    [(r) => { r[100].English = 'a head'; }, 'search " head" under all'],
    [(r) => { r[8700].Karen = `${r[8700].Karen}သည်`; }, 'search "သည်" under karen'],
    [(r) => { r[9000].Burmese = `${r[9000].Burmese}\u200c`; }, 'ZERO WIDTH NON-JOINER'],
    [(r) => { r[10].Karen = `${r[10].Karen}x`; }, 'Karen characters'],
    [(r) => { r[10]['Word Class'] = '(n.)'; }, 'Word Class outside 8,680 to 9,664'],
    [(r) => { r[2000].English = 'a'; }, 'alphabetic list out of order'],
    [(r) => { r.push(r[0]); }, 'record count'],
  ];
  for (const [change, figure] of cases) {
    const copy = records.map((r) => ({ ...r }));
    change(copy);
    assert.ok(failing(copy).includes(figure), `${figure}: ${failing(copy).join('; ')}`);
  }
  assert.deepEqual(failing(records), []);
  assert.ok(failing(records, text.replace('"head"', '"hea\\u0064"')).includes('escape sequences in the file'));
});
