import assert from 'node:assert/strict';
import { test, mock } from 'node:test';
import { importPageModule } from './load-ts.mjs';

const { Debouncer } = await importPageModule('src/debounce.ts');

// Each step: at time t (ms) push a value, or only let time pass; the debouncer must have
// settled exactly the listed values by then.
const cases = [
  { name: 'one value settles 150 ms later', steps: [[0, 'h'], [149], [150]], settled: [[], [], ['h']] },
  {
    name: 'quick typing postpones until it stops',
    steps: [[0, 'h'], [100, 'he'], [249], [250]],
    settled: [[], [], [], ['he']],
  },
  {
    name: 'pauses longer than the delay settle each value',
    steps: [[0, 'h'], [150], [400, 'he'], [550]],
    settled: [[], ['h'], ['h'], ['h', 'he']],
  },
  {
    name: 'going back to the settled text still settles once more',
    steps: [[0, 'a'], [200, 'ab'], [250, 'a'], [400]],
    settled: [[], ['a'], ['a'], ['a', 'a']],
  },
  {
    name: 'the text it already has again is no change and postpones nothing',
    steps: [[0, 'h'], [100, 'h'], [150], [300, 'h'], [500]],
    settled: [[], [], ['h'], ['h'], ['h']],
  },
  {
    name: 'the empty text it starts from is no change either',
    steps: [[0, ''], [200]],
    settled: [[], []],
  },
];

// Node 20 takes an options object; Debian 12's Node 18 takes the list of timer functions.
function mockSetTimeout() {
  try {
    mock.timers.enable({ apis: ['setTimeout'] });
  } catch {
    mock.timers.enable(['setTimeout']);
  }
}

test('the debouncer settles the latest value once it has stayed for the delay', () => {
  for (const { name, steps, settled } of cases) {
    mockSetTimeout();
    try {
      const seen = [];
      const debouncer = new Debouncer(150, (v) => seen.push(v), '');
      let now = 0;
      let latest = '';
      steps.forEach(([t, value], i) => {
        mock.timers.tick(t - now);
        now = t;
        if (value !== undefined) {
          const pendingBefore = debouncer.pending;
          debouncer.push(value);
          const expected = value !== latest || pendingBefore;
          assert.equal(debouncer.pending, expected, `${name}: pending after push at ${t}`);
          latest = value;
        }
        assert.deepEqual(seen, settled[i], `${name}: at ${t} ms`);
      });
      assert.equal(debouncer.pending, false, `${name}: no timer left`);
    } finally {
      mock.timers.reset();
    }
  }
});

test('the debouncer never keeps more than one timer', () => {
  const live = new Set();
  let next = 1;
  const realSet = globalThis.setTimeout;
  const realClear = globalThis.clearTimeout;
  globalThis.setTimeout = (fn) => {
    const id = next++;
    live.add(id);
    return id;
  };
  globalThis.clearTimeout = (id) => live.delete(id);
  try {
    const debouncer = new Debouncer(150, () => {}, '');
    for (const v of ['a', 'ab', 'abc', 'ab', '']) {
      debouncer.push(v);
      assert.equal(live.size, 1, `after pushing ${JSON.stringify(v)}`);
    }
    debouncer.cancel();
    assert.equal(live.size, 0);
  } finally {
    globalThis.setTimeout = realSet;
    globalThis.clearTimeout = realClear;
  }
});
