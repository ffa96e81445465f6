// The page in headless Chromium, served by the program's development server. The figures
// below are those of the sample dictionary the program is built with by default.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { importPageModule } from '../load-ts.mjs';
import { servedPage } from './harness.mjs';

const { search } = await importPageModule('src/search.ts');
const { countsLineText } = await importPageModule('src/format.ts');

const served = servedPage();

// Counts the window's keydown listeners and records every screen the results area shows, in
// order, so that a screen that flashes up between two checks is not missed.
function instrument() {
  const add = window.addEventListener;
  window.__keydownListeners = 0;
  window.addEventListener = function (type, ...rest) {
    if (type === 'keydown') window.__keydownListeners++;
    return add.call(this, type, ...rest);
  };
  const remove = window.removeEventListener;
  window.removeEventListener = function (type, ...rest) {
    if (type === 'keydown') window.__keydownListeners--;
    return remove.call(this, type, ...rest);
  };
  window.__screens = [];
  const screenOf = (area) => {
    const el = area.firstElementChild;
    if (!el) return 'none';
    if (el.classList.contains('result-list')) return 'list';
    if (el.querySelector('.spinner')) return 'pending';
    if (el.textContent.includes('Start typing to search')) return 'start';
    if (el.textContent.includes('No results found')) return 'empty';
    return 'other';
  };
  document.addEventListener('DOMContentLoaded', () => {
    const area = document.querySelector('.results-area');
    const note = () => {
      const s = screenOf(area);
      if (window.__screens[window.__screens.length - 1] !== s) window.__screens.push(s);
    };
    note();
    new MutationObserver(note).observe(area, { childList: true, subtree: true });
  });
}

async function openPage({ locale = 'en-US', context } = {}) {
  const ctx = context ?? (await served.browser.newContext({ locale, viewport: { width: 1100, height: 720 } }));
  const page = await ctx.newPage();
  await page.addInitScript(instrument);
  await load(page, () => page.goto(served.server.url));
  return { ctx, page };
}

// The page has started once its keyboard listener is attached (after the first render).
async function load(page, navigate) {
  await navigate();
  await page.waitForFunction(() => window.__keydownListeners === 1);
}

const field = (page) => page.locator('.search-field');
const cards = (page) => page.locator('.result-card');
const countsLine = (page) => page.locator('.counts-line');
const panel = (page) => page.locator('.detail-panel');
const screens = (page) => page.evaluate(() => window.__screens);

// Types a text that is not blank and waits until it has settled: neither the spinner nor the
// start screen is up any more, and a list has all its cards.
async function searchFor(page, text) {
  await field(page).fill(text);
  await page.waitForFunction(
    () => ['list', 'empty'].includes(window.__screens.at(-1)) && !document.querySelector('[aria-busy]'),
  );
}

// Position of record n (1-based) among the cards the page shows for a query.
function cardIndexOf(query, filter, n) {
  const index = search(served.dictionary, query, filter).entries.indexOf(served.dictionary[n - 1]);
  assert.ok(index >= 0, `record ${n} is listed for ${query}`);
  return index;
}

describe('page', () => {
  test('the delivered document shows the start state before any script runs', async () => {
    const ctx = await served.browser.newContext({ javaScriptEnabled: false, locale: 'de-DE' });
    const page = await ctx.newPage();
    await page.goto(served.server.url);
    assert.equal(await page.title(), 'TVR Dictionary');
    assert.equal(await page.locator('.word-count').textContent(), '13,700 words');
    assert.equal(await page.locator('.theme-button').textContent(), 'Dark Mode');
    assert.equal(await page.locator('.side-button--marked').textContent(), 'All');
    assert.equal(await page.getByText('Start typing to search').count(), 1);
    assert.equal(await page.locator('.slash-badge').textContent(), '/');
    assert.equal(await page.getByRole('button', { name: 'Clear search' }).count(), 0);
    assert.equal(await page.locator('html').getAttribute('class'), null);
    await ctx.close();
  });

  test('the script takes over the delivered nodes and corrects them to the stored theme and the locale', async () => {
    const ctx = await served.browser.newContext({ locale: 'de-DE' });
    await ctx.addInitScript(() => localStorage.setItem('darkMode', 'true'));
    const page = await ctx.newPage();
    const requested = [];
    page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/page.js', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(served.server.url, { waitUntil: 'domcontentloaded' });
    const delivered = await page.evaluate(() => {
      const nodes = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) nodes.push(walker.currentNode);
      window.__delivered = nodes;
      return nodes.length;
    });
    release();
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    const after = await page.evaluate(() => {
      const nodes = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) nodes.push(walker.currentNode);
      return {
        count: nodes.length,
        kept: nodes.filter((n, i) => n === window.__delivered[i]).length,
        words: document.querySelector('.word-count').textContent,
        button: document.querySelector('.theme-button').textContent,
        icon: document.querySelector('.theme-button svg').dataset.icon,
      };
    });
    assert.deepEqual(after, { count: delivered, kept: delivered, words: '13.700 words', button: 'Light Mode', icon: 'sun' });
    assert.ok(requested.includes('/assets/page.js'));
    assert.ok(!requested.includes('/served.dictionary.json'), 'the records come with the script, not as a file');
    await ctx.close();
  });

  test('a script that arrives while the body is still being parsed waits for the whole delivered markup', async () => {
    const ctx = await served.browser.newContext({ locale: 'en-US' });
    const page = await ctx.newPage();
    await page.addInitScript(() => {
      const parse = JSON.parse;
      JSON.parse = function (text, ...rest) {
        if (typeof text === 'string' && text.length > 100_000) window.__parsed = true;
        return parse.call(this, text, ...rest);
      };
    });
    // The document stops in the middle of its body at a script of its own, which is held back
    // until the page script has run.
    const html = await (await fetch(served.server.url)).text();
    assert.ok(html.includes('</aside>'));
    await page.route(served.server.url, (route) =>
      route.fulfill({ contentType: 'text/html', body: html.replace('</aside>', '</aside><script src="/held.js"></script>') }),
    );
    await page.route('**/held.js', async (route) => {
      for (;;) {
        const parsed = await page.evaluate(() => window.__parsed === true).catch(() => false);
        if (parsed) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await route.fulfill({ contentType: 'text/javascript', body: '' });
    });
    await page.goto(served.server.url);
    await page.waitForFunction(() => localStorage.getItem('darkMode') === 'false');
    const counts = await page.evaluate(() =>
      ['.frame', '.sidebar', '.middle-column', '.search-field', '.results-area', '.screen-centre'].map(
        (s) => document.querySelectorAll(s).length,
      ),
    );
    assert.deepEqual(counts, [1, 1, 1, 1, 1, 1]);
    assert.equal(await page.locator('body script').count(), 0);
    await field(page).fill('head');
    await countsLine(page).waitFor();
    assert.equal(await countsLine(page).textContent(), '68 results');
    await ctx.close();
  });

  test('typing follows the debounce: no spinner on the first key, spinner on later keys, start screen after clearing', async () => {
    // The page's timers run on a controlled clock, so the steps fall exactly where the worked
    // sequence puts them.
    const ctx = await served.browser.newContext({ locale: 'en-US' });
    const page = await ctx.newPage();
    await page.clock.install();
    await page.addInitScript(instrument);
    await page.goto(served.server.url);
    await page.waitForFunction(() => window.__keydownListeners === 1);
    await page.clock.pauseAt(Date.now() + 60_000);
    const screen = async () => (await screens(page)).at(-1);

    await field(page).click();
    await page.keyboard.type('h');
    await page.clock.runFor(100);
    await page.keyboard.type('e');
    await page.clock.runFor(149);
    assert.equal(await screen(), 'start', 'the start screen stays until the first word settles');
    await page.clock.runFor(1);
    assert.equal(await screen(), 'list');
    // The cards that fill the view come in the debounce's own frame, the rest one frame later.
    const listed = search(served.dictionary, 'he', 'all').entries.length;
    const first = await page.evaluate(() => {
      const cards = [...document.querySelectorAll('.result-card')];
      return {
        count: cards.length,
        busy: document.querySelector('.result-cards').getAttribute('aria-busy'),
        filled: cards.at(-1).getBoundingClientRect().bottom > document.querySelector('.results-area').getBoundingClientRect().bottom,
      };
    });
    assert.ok(first.count < listed && first.filled && first.busy === 'true', JSON.stringify(first));
    await page.clock.runFor(50);
    assert.equal(await cards(page).count(), listed);
    assert.equal(await page.locator('[aria-busy]').count(), 0);
    await page.keyboard.type('a');
    assert.equal(await screen(), 'pending', 'a further key brings the spinner at once');
    await page.clock.runFor(149);
    assert.equal(await screen(), 'pending');
    await page.clock.runFor(1);
    assert.equal(await screen(), 'list');
    assert.equal(await countsLine(page).textContent(), countsLineText(search(served.dictionary, 'hea', 'all'), 'en-US'));
    await page.getByRole('button', { name: 'Clear search' }).click();
    assert.equal(await field(page).inputValue(), '');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'search-field');
    assert.equal(await screen(), 'pending', 'clearing shows the spinner until the empty text settles');
    await page.clock.runFor(150);
    assert.deepEqual(await screens(page), ['start', 'list', 'pending', 'list', 'pending', 'start']);
    await ctx.close();
  });

  test('a field of spaces keeps the start screen but shows the clear button', async () => {
    const { ctx, page } = await openPage();
    await field(page).fill('   ');
    await page.getByRole('button', { name: 'Clear search' }).waitFor();
    await page.waitForTimeout(300);
    assert.deepEqual(await screens(page), ['start']);
    await ctx.close();
  });

  for (const [locale, words, many, hundredOne] of [
    ['en-US', '13,700 words', 'Showing 100 of 7,252 results', 'Showing 100 of 101 results'],
    ['de-DE', '13.700 words', 'Showing 100 of 7.252 results', 'Showing 100 of 101 results'],
  ]) {
    test(`counts line, word count and limit note in ${locale}`, async () => {
      const { ctx, page } = await openPage({ locale });
      assert.equal(await page.locator('.word-count').textContent(), words);
      const note = 'Showing first 100 results. Refine your search for more specific results.';
      for (const [query, line, listed, withNote] of [
        ['a', many, 100, true],
        ['head', '68 results', 68, false],
        ['zoology', '1 result', 1, false],
        ['ei', '100 results', 100, false],
        ['cha', hundredOne, 100, true],
      ]) {
        await searchFor(page, query);
        assert.equal(await countsLine(page).textContent(), line, query);
        assert.equal(await cards(page).count(), listed, query);
        assert.equal(await page.locator('.limit-note').count(), withNote ? 1 : 0, query);
        if (withNote) assert.equal(await page.locator('.limit-note').textContent(), note);
      }
      await ctx.close();
    });
  }

  test('a filter change searches at once and the no-results screen tells what to do', async () => {
    const { ctx, page } = await openPage();
    await searchFor(page, 'a');
    await page.getByRole('button', { name: 'Karen', exact: true }).click();
    await page.getByText('No results found', { exact: true }).waitFor();
    assert.equal(await page.getByText('Try a different word or change the language filter', { exact: true }).count(), 1);
    await page.getByRole('button', { name: 'English', exact: true }).click();
    await countsLine(page).waitFor();
    assert.equal(await countsLine(page).textContent(), 'Showing 100 of 7,252 results');
    assert.equal(await page.locator('.side-button--marked').count(), 1);
    assert.equal(await page.locator('.side-button--marked').textContent(), 'English');
    assert.deepEqual(await screens(page), ['start', 'list', 'empty', 'list'], 'no spinner for a filter change');
    await ctx.close();
  });

  test('selection marks the chosen entry object only, and survives query changes', async () => {
    const { ctx, page } = await openPage();
    await searchFor(page, 'wrist');
    const i9 = cardIndexOf('wrist', 'all', 9);
    const i33 = cardIndexOf('wrist', 'all', 33);
    assert.equal(await cards(page).nth(i9).textContent(), await cards(page).nth(i33).textContent());
    await cards(page).nth(i9).click();
    const marked = () => page.evaluate(() => [...document.querySelectorAll('.result-card')].map((c) => c.classList.contains('result-card--marked')));
    const only = (i, n) => Array.from({ length: n }, (_, k) => k === i);
    assert.deepEqual(await marked(), only(i9, 4));
    await cards(page).nth(i9).click();
    assert.deepEqual(await marked(), only(i9, 4), 'a second click does not toggle off');
    await searchFor(page, 'head');
    assert.equal(await panel(page).locator('.detail-headword').textContent(), served.dictionary[8].Karen);
    assert.equal(await page.locator('.result-card--marked').count(), 0);
    await searchFor(page, 'wrist');
    assert.deepEqual(await marked(), only(i9, 4));
    await page.getByRole('button', { name: 'Clear search' }).click();
    await page.getByText('Start typing to search').waitFor();
    assert.equal(await panel(page).locator('.detail-headword').textContent(), served.dictionary[8].Karen, 'the panel stays beside the start screen');
    await ctx.close();
  });

  test('the detail panel shows the sections the entry has, as plain text', async () => {
    const { ctx, page } = await openPage();
    const sectionsOf = () =>
      page.evaluate(() => {
        const p = document.querySelector('.detail-panel');
        const texts = (sel) => [...p.querySelectorAll(sel)].map((e) => e.textContent);
        return {
          label: texts('.detail-label'),
          headword: texts('.detail-headword'),
          badge: texts('.detail-badge'),
          glosses: [...p.querySelectorAll('.gloss-box')].map((b) => [b.children[0].textContent, b.children[1].textContent]),
          examplesHeading: texts('.examples-heading'),
          examples: [...p.querySelectorAll('.example-box')].map((b) => [b.children[0].textContent, b.children[1].textContent]),
        };
      });
    const full = served.dictionary[9380];
    await page.getByRole('button', { name: 'Karen', exact: true }).click();
    await searchFor(page, full.Karen);
    await cards(page).nth(cardIndexOf(full.Karen, 'karen', 9381)).click();
    assert.deepEqual(await sectionsOf(), {
      label: ['Detail'],
      headword: [full.Karen],
      badge: ['(adj.)'],
      glosses: [
        ['English', 'whole'],
        ['Burmese', full.Burmese],
      ],
      examplesHeading: ['Examples'],
      examples: [
        ['Karen', full['Karen Example']],
        ['English', 'whole rice'],
        ['Burmese', full['Burmese Example']],
      ],
    });
    assert.equal(await panel(page).locator('.detail-badge').evaluate((e) => getComputedStyle(e).textTransform), 'uppercase');
    await panel(page).evaluate((p) => (p.__sameElement = true));

    const burmeseOnly = served.dictionary[8696];
    assert.equal(burmeseOnly.English, null);
    await page.getByRole('button', { name: 'Burmese', exact: true }).click();
    await searchFor(page, burmeseOnly.Burmese);
    await cards(page).nth(cardIndexOf(burmeseOnly.Burmese, 'burmese', 8697)).click();
    assert.deepEqual(await sectionsOf(), {
      label: ['Detail'],
      headword: [burmeseOnly.Karen],
      badge: [],
      glosses: [
        ['English', ''],
        ['Burmese', burmeseOnly.Burmese],
      ],
      examplesHeading: [],
      examples: [],
    });
    assert.equal(await panel(page).evaluate((p) => p.__sameElement), true, 'the open panel is updated in place');

    await page.getByRole('button', { name: 'All', exact: true }).click();
    await searchFor(page, 'head');
    await cards(page).nth(0).click();
    assert.deepEqual(await sectionsOf(), {
      label: ['Detail'],
      headword: [served.dictionary[0].Karen],
      badge: [],
      glosses: [['English', 'head']],
      examplesHeading: [],
      examples: [],
    });

    await page.getByRole('button', { name: 'Close detail' }).click();
    assert.equal(await panel(page).count(), 0);
    await ctx.close();
  });

  test('a screen or panel that appears plays its entrance; one updated in place stays still and keeps its scroll', async () => {
    const { ctx, page } = await openPage();
    await page.evaluate(() => {
      window.__entrances = [];
      document.addEventListener('animationstart', (e) => {
        if (e.animationName !== 'spin') window.__entrances.push(`${e.animationName} ${e.target.classList[0]}`);
      }, true);
    });
    // Two frames: long enough for an animation that a change starts to have started.
    const entrances = async () => {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      return page.evaluate(() => window.__entrances.splice(0));
    };
    assert.ok(search(served.dictionary, 'head', 'english').entries.length >= 30, 'a list long enough to scroll');

    await searchFor(page, 'head');
    assert.deepEqual(await entrances(), ['slide-down result-list']);
    const area = page.locator('.results-area');
    await area.evaluate((a) => (a.scrollTop = 300));
    await page.getByRole('button', { name: 'English', exact: true }).click();
    assert.equal(await countsLine(page).textContent(), countsLineText(search(served.dictionary, 'head', 'english'), 'en-US'));
    assert.deepEqual(await entrances(), [], 'a filter change updates the list in place');
    assert.equal(await area.evaluate((a) => a.scrollTop), 300);

    await cards(page).nth(0).click();
    assert.deepEqual(await entrances(), ['fade-in detail-panel']);
    await cards(page).nth(1).click();
    assert.deepEqual(await entrances(), [], 'another card updates the open panel in place');

    await searchFor(page, 'no such text');
    assert.deepEqual(await entrances(), ['fade-in screen-centre']);
    await ctx.close();
  });

  test('markup in the data is shown as text', async () => {
    const { ctx, page } = await openPage();
    const amp = served.dictionary[9854].English;
    assert.ok(amp.includes('&'));
    await page.getByRole('button', { name: 'English', exact: true }).click();
    await searchFor(page, amp);
    const i = cardIndexOf(amp, 'english', 9855);
    assert.equal(await cards(page).nth(i).locator('.card-english').textContent(), amp);
    await cards(page).nth(i).click();
    assert.equal(await panel(page).locator('.gloss-value').first().textContent(), amp);

    await searchFor(page, '<b>');
    const expected = search(served.dictionary, '<b>', 'english').entries;
    assert.ok(expected.length > 0, 'the sample holds English glosses with <b>');
    assert.equal(await cards(page).count(), expected.length);
    for (let k = 0; k < expected.length; k++) {
      assert.equal(await cards(page).nth(k).locator('.card-english').textContent(), expected[k].English);
    }
    assert.equal(await page.locator('.results-area b').count(), 0);
    await cards(page).nth(0).click();
    assert.equal(await panel(page).locator('.gloss-value').first().textContent(), expected[0].English);
    assert.equal(await panel(page).locator('b').count(), 0);
    await ctx.close();
  });

  test('"/" moves the focus into the field unless it is there, and Escape leaves it and closes the panel', async () => {
    const { ctx, page } = await openPage();
    const focused = () => page.evaluate(() => document.activeElement?.className ?? '');
    assert.notEqual(await focused(), 'search-field', 'the field has no focus at start');
    await page.keyboard.press('/');
    assert.equal(await focused(), 'search-field');
    assert.equal(await field(page).inputValue(), '');
    await page.keyboard.type('wrist');
    await countsLine(page).waitFor();
    await cards(page).nth(1).focus();
    await page.keyboard.press('/');
    assert.equal(await focused(), 'search-field');
    assert.equal(await field(page).inputValue(), 'wrist');
    await page.getByRole('button', { name: 'Karen', exact: true }).focus();
    await page.keyboard.press('Control+Slash');
    assert.equal(await focused(), 'search-field');
    await page.getByRole('button', { name: 'All', exact: true }).click();
    await cards(page).nth(0).focus();
    await page.keyboard.press('Enter');
    assert.equal(await panel(page).count(), 1, 'Enter on a card selects it');
    await field(page).focus();
    await page.keyboard.press('Escape');
    assert.notEqual(await focused(), 'search-field');
    assert.equal(await panel(page).count(), 0);
    assert.equal(await field(page).inputValue(), 'wrist');
    assert.equal(await cards(page).count(), 4);
    await page.keyboard.press('Escape');
    assert.equal(await field(page).inputValue(), 'wrist');
    await field(page).focus();
    await page.keyboard.press('/');
    assert.equal(await field(page).inputValue(), 'wrist/');
    assert.equal(await page.evaluate(() => window.__keydownListeners), 1);
    await ctx.close();
  });

  test('only the middle column gives way to a narrow window; the search box stops at 42rem on the left', async () => {
    const { ctx, page } = await openPage();
    const widths = () =>
      page.evaluate(() => {
        const w = (sel) => document.querySelector(sel)?.getBoundingClientRect().width ?? null;
        const box = document.querySelector('.search-box').getBoundingClientRect();
        const bar = document.querySelector('.search-bar').getBoundingClientRect();
        return { sidebar: w('.sidebar'), middle: w('.middle-column'), panel: w('.detail-panel'), box: box.width, boxLeft: box.left - bar.left };
      });
    await page.setViewportSize({ width: 1600, height: 720 });
    assert.deepEqual(await widths(), { sidebar: 224, middle: 1376, panel: null, box: 672, boxLeft: 24 });
    await searchFor(page, 'wrist');
    await cards(page).nth(0).click();
    assert.deepEqual(await widths(), { sidebar: 224, middle: 1056, panel: 320, box: 672, boxLeft: 24 });
    await page.setViewportSize({ width: 500, height: 720 });
    const narrow = await widths();
    assert.equal(narrow.sidebar, 224);
    assert.equal(narrow.panel, 320);
    assert.ok(narrow.middle < 1, `middle column ${narrow.middle}px`);
    await page.setViewportSize({ width: 1100, height: 720 });
    await page.getByRole('button', { name: 'Close detail' }).click();
    assert.equal((await widths()).middle, 1100 - 224);
    await ctx.close();
  });

  test('the scroll range of a long list stays the same while its cards come into view', async () => {
    const { ctx, page } = await openPage();
    await searchFor(page, 'a');
    const area = page.locator('.results-area');
    const before = await area.evaluate((a) => a.scrollHeight);
    for (let y = 0; y <= before; y += 400) {
      await area.evaluate((a, top) => (a.scrollTop = top), y);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
    assert.equal(await area.evaluate((a) => a.scrollHeight), before);
    const heights = await page.evaluate(() => [...new Set([...document.querySelectorAll('.result-card')].map((c) => c.offsetHeight))]);
    assert.equal(heights.length, 1, `cards of one height, got ${heights}`);
    await ctx.close();
  });

  test('the "/" badge lies over the clear button, and a click there empties the field', async () => {
    const { ctx, page } = await openPage();
    await field(page).fill('head');
    const clear = await page.getByRole('button', { name: 'Clear search' }).boundingBox();
    const badge = await page.locator('.slash-badge').boundingBox();
    const centre = (b) => [b.x + b.width / 2, b.y + b.height / 2];
    assert.equal(Math.round(badge.x + badge.width), Math.round(clear.x + clear.width), 'same right edge');
    assert.equal(Math.round(centre(badge)[1]), Math.round(centre(clear)[1]), 'both centred vertically');
    assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).closest('button')?.getAttribute('aria-label'), centre(badge)), 'Clear search');
    await page.mouse.click(...centre(badge));
    assert.equal(await field(page).inputValue(), '');
    assert.equal(await page.getByRole('button', { name: 'Clear search' }).count(), 0);
    assert.equal(await page.locator('.slash-badge').count(), 1);
    await ctx.close();
  });

  test('with local storage blocked the page starts light and still searches and switches theme', async () => {
    const ctx = await served.browser.newContext({ locale: 'en-US' });
    await ctx.addInitScript(() => {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('access to storage is denied', 'SecurityError');
        },
      });
    });
    const page = await ctx.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(instrument);
    await load(page, () => page.goto(served.server.url));
    await searchFor(page, 'head');
    assert.equal(await countsLine(page).textContent(), '68 results');
    assert.equal(await page.locator('html').getAttribute('class'), null);
    await page.getByRole('button', { name: 'Dark Mode' }).click();
    assert.equal(await page.locator('html').getAttribute('class'), 'dark');
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  test('the theme is stored, restored after a reload, and anything but "true" is rewritten as "false"', async () => {
    const { ctx, page } = await openPage();
    const state = () =>
      page.evaluate(() => ({
        stored: localStorage.getItem('darkMode'),
        dark: document.documentElement.classList.contains('dark'),
        button: document.querySelector('.theme-button').textContent,
        icon: document.querySelector('.theme-button svg').dataset.icon,
        background: getComputedStyle(document.body).backgroundColor,
      }));
    const light = { stored: 'false', dark: false, button: 'Dark Mode', icon: 'moon', background: 'rgb(248, 250, 252)' };
    const dark = { stored: 'true', dark: true, button: 'Light Mode', icon: 'sun', background: 'rgb(2, 6, 23)' };
    assert.deepEqual(await state(), light);
    await page.locator('.theme-button').click();
    assert.deepEqual(await state(), dark);
    await load(page, () => page.reload());
    assert.deepEqual(await state(), dark);
    await page.locator('.theme-button').click();
    await page.locator('.theme-button').click();
    assert.deepEqual(await state(), dark, 'two clicks restore the theme');
    for (const stored of ['TRUE', '1', 'true ']) {
      await page.evaluate((v) => localStorage.setItem('darkMode', v), stored);
      await load(page, () => page.reload());
      assert.deepEqual(await state(), light, stored);
    }
    await ctx.close();
  });

  test('the not-found document: its own title, no script, colours from the system scheme only', async () => {
    const { ctx, page } = await openPage();
    await page.evaluate(() => localStorage.setItem('darkMode', 'true'));
    for (const path of ['404.html', '_not-found.html', '404', '_not-found/']) {
      await page.goto(new URL(path, served.server.url).href);
      assert.equal(await page.title(), '404: This page could not be found.', path);
      assert.equal(await page.locator('script').count(), 0);
      assert.equal(await page.locator('h1').textContent(), '404');
      assert.equal(await page.locator('h2').textContent(), 'This page could not be found.');
      for (const [scheme, color, background, line] of [
        ['light', 'rgb(0, 0, 0)', 'rgb(255, 255, 255)', 'rgba(0, 0, 0, 0.3)'],
        ['dark', 'rgb(255, 255, 255)', 'rgb(0, 0, 0)', 'rgba(255, 255, 255, 0.3)'],
      ]) {
        await page.emulateMedia({ colorScheme: scheme });
        const look = await page.evaluate(() => {
          const b = getComputedStyle(document.body);
          const status = getComputedStyle(document.querySelector('h1'));
          return [b.color, b.backgroundColor, b.margin, status.borderRightColor, status.borderRightWidth];
        });
        assert.deepEqual(look, [color, background, '0px', line, '1px'], `${path} ${scheme}`);
      }
      await page.emulateMedia({ colorScheme: 'light' });
    }
    await ctx.close();
  });
});
