import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importPageModule } from './load-ts.mjs';

const { countsLineText, wordCountText } = await importPageModule('src/format.ts');

const result = (listed, total) => ({ entries: new Array(listed).fill(null), total, truncated: total > 100 });

test('the counts line groups digits only when the list is cut short', () => {
  const cases = [
    [result(1, 1), 'en-US', '1 result'],
    [result(68, 68), 'en-US', '68 results'],
    [result(100, 100), 'en-US', '100 results'],
    [result(100, 101), 'en-US', 'Showing 100 of 101 results'],
    [result(100, 7252), 'en-US', 'Showing 100 of 7,252 results'],
    [result(100, 7252), 'de-DE', 'Showing 100 of 7.252 results'],
  ];
  for (const [r, locale, text] of cases) assert.equal(countsLineText(r, locale), text);
});

test('the word count uses the locale grouping and stays plural', () => {
  const cases = [
    [13700, 'en-US', '13,700 words'],
    [13700, 'de-DE', '13.700 words'],
    [1, 'en-US', '1 words'],
    [0, 'en-US', '0 words'],
  ];
  for (const [count, locale, text] of cases) assert.equal(wordCountText(count, locale), text);
});
