// How the page looks and what it tells assistive technology, in headless Chromium through the
// development server: long glosses, Myanmar marks, languages, live announcements, names and
// reduced motion. The figures are those of the sample served.dictionary.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { importPageModule } from '../load-ts.mjs';
import { searchFor as searchHarness, servedPage } from './harness.mjs';

const { search } = await importPageModule('src/search.ts');
const { countsLineText } = await importPageModule('src/format.ts');

const served = servedPage();

async function openPage({ width = 1100, height = 720, reducedMotion = 'no-preference', clock = false } = {}) {
  const ctx = await served.browser.newContext({ locale: 'en-US', viewport: { width, height }, reducedMotion });
  const page = await ctx.newPage();
  if (clock) await page.clock.install();
  await page.goto(served.server.url);
  // The theme is written back right after the script's first render.
  await page.waitForFunction(() => localStorage.getItem('darkMode') === 'false');
  await page.evaluate(() => document.fonts.ready);
  return { ctx, page };
}

const status = (page) => page.locator('.middle-column > [role="status"]');

const searchFor = (page, query, filter) => searchHarness(page, served.dictionary, query, filter);

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The card's parts, in px relative to the card's content box; `oneLine` is how wide the gloss
// would be on one line.
function cardGeometry(card) {
  const box = card.getBoundingClientRect();
  const style = getComputedStyle(card);
  const left = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
  const content = card.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const rect = (sel) => card.querySelector(sel)?.getBoundingClientRect() ?? null;
  const gloss = card.querySelector('.card-burmese');
  let oneLine = null;
  if (gloss) {
    const probe = gloss.cloneNode(true);
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;max-width:none';
    card.append(probe);
    oneLine = probe.getBoundingClientRect().width;
    probe.remove();
  }
  const headword = card.querySelector('.card-headword');
  return {
    cardHeight: box.height,
    content,
    main: rect('.card-main').width,
    mainHeight: rect('.card-main').height,
    firstLineHeight: rect('.card-first-line').height,
    headword: headword.clientWidth,
    headwordCut: headword.scrollWidth > headword.clientWidth,
    gloss: gloss && { width: rect('.card-burmese').width, height: rect('.card-burmese').height, right: rect('.card-burmese').right - left, oneLine, cut: gloss.scrollWidth > gloss.clientWidth },
  };
}

describe('page look and accessibility', () => {
  test('a long Burmese gloss wraps within half of its card; one that fits stays on one line at its own width', async () => {
    const near = (a, b) => Math.abs(a - b) < 0.6;
    // The card of record 11,837 ("slapdash"), whose gloss is among the longest of the sample.
    const slapdash = served.dictionary[11836];
    assert.equal(slapdash.English, 'slapdash');
    assert.ok(slapdash.Burmese.length > 120);
    const wide = await openPage();
    await searchFor(wide.page, 'slapdash');
    const g = await wide.page.locator('.result-card').first().evaluate(cardGeometry);
    assert.ok(g.gloss.width <= g.content / 2 + 0.5, `gloss ${g.gloss.width}px of ${g.content}px`);
    assert.ok(g.gloss.right <= g.content + 0.5 && !g.gloss.cut, 'the gloss is never cut');
    assert.ok(g.gloss.height >= 3 * 24 - 0.5, `the gloss wraps onto lines of its own size (${g.gloss.height}px)`);
    assert.ok(g.main >= g.content / 2 - 12.5 && g.headword > 0, `headword side ${g.main}px`);
    await wide.ctx.close();

    // The narrowest window with the panel open, over a list full of Burmese glosses.
    const { ctx, page } = await openPage({ width: 800, height: 500 });
    await searchFor(page, 'a');
    await page.locator('.result-card').first().click();
    const result = await searchFor(page, 'က', 'burmese');
    assert.equal(result.entries.length, 100);
    const cards = await page.locator('.result-card').evaluateAll((list, fn) => list.map((c) => new Function(`return (${fn})`)()(c)), cardGeometry.toString());
    let wrapped = 0;
    for (const [i, c] of cards.entries()) {
      const what = `card ${i}: ${JSON.stringify(c)}`;
      assert.ok(!c.gloss.cut && c.gloss.right <= c.content + 0.5, what);
      assert.ok(c.gloss.width <= c.content / 2 + 0.5, what);
      assert.ok(near(c.main, c.content - c.gloss.width - 12), what);
      if (c.gloss.oneLine <= c.content / 2) {
        // As it always was: one line at its own width, the card no taller than one without a gloss.
        assert.ok(near(c.gloss.width, c.gloss.oneLine) && near(c.gloss.height, 24) && near(c.cardHeight, 76.5), what);
      } else {
        wrapped++;
        assert.ok(c.gloss.height >= 48 - 0.5, what);
      }
    }
    assert.ok(wrapped > 0 && wrapped < cards.length, `${wrapped} of ${cards.length} glosses wrap`);
    await ctx.close();
  });

  test('Myanmar marks on a card headword are drawn whole, and the card lines sit where they did', async () => {
    const { ctx, page } = await openPage();
    const whole = '.card-headword { overflow: visible !important; }';
    for (const [query, filter] of [
      ['head', 'all'],
      ['က', 'karen'],
    ]) {
      await searchFor(page, query, filter);
      const cards = page.locator('.result-card');
      const n = Math.min(await cards.count(), 12);
      let compared = 0;
      for (let i = 0; i < n; i++) {
        const card = cards.nth(i);
        const g = await card.evaluate(cardGeometry);
        const near = (a, b) => Math.abs(a - b) < 0.01;
        assert.ok(near(g.firstLineHeight, 22.5), `the first line keeps the tight line height: ${g.firstLineHeight}`);
        assert.ok(near(g.mainHeight, 42.5) && (g.gloss || near(g.cardHeight, 76.5)), JSON.stringify(g));
        // Against the same card with nothing cut at all: a headword short enough to need no
        // ellipsis must look the same.
        if (g.headwordCut) continue;
        const shown = await card.screenshot({ animations: 'disabled' });
        const style = await page.addStyleTag({ content: whole });
        const uncut = await card.screenshot({ animations: 'disabled' });
        await style.evaluate((s) => s.remove());
        assert.ok(shown.equals(uncut), `${query}: card ${i} (${await card.locator('.card-headword').textContent()}) loses part of its marks`);
        compared++;
      }
      assert.ok(compared >= 6, `${compared} cards compared for ${query}`);
    }
    await ctx.close();
  });

  test('Karen and Burmese texts carry their language, on cards and in the panel, and are drawn as before', async () => {
    const { ctx, page } = await openPage();
    const languages = (root) =>
      page.locator(root).evaluate((r) =>
        Object.fromEntries(
          ['.card-headword', '.card-english', '.card-burmese', '.detail-headword', '.gloss-value', '.example-sentence'].map((sel) => [
            sel,
            [...r.querySelectorAll(sel)].map((e) => e.closest('[lang]').getAttribute('lang')),
          ]),
        ),
      );
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    const full = served.dictionary[9380];
    await searchFor(page, full.Karen, 'karen');
    const listed = search(served.dictionary, full.Karen, 'karen').entries;
    await page.locator('.result-card').nth(listed.indexOf(full)).click();
    const cards = await languages('.result-cards');
    assert.deepEqual(cards['.card-headword'], listed.map(() => 'ksw'));
    assert.deepEqual(cards['.card-english'], listed.map(() => 'en'));
    assert.deepEqual(cards['.card-burmese'], listed.filter((e) => e.Burmese !== null).map(() => 'my'));
    assert.deepEqual(await languages('.detail-panel'), {
      '.card-headword': [],
      '.card-english': [],
      '.card-burmese': [],
      '.detail-headword': ['ksw'],
      '.gloss-value': ['en', 'my'],
      '.example-sentence': ['ksw', 'en', 'my'],
    });
    // The same pixels without the languages: Padauk has Karen forms of its own.
    await page.mouse.move(0, 0);
    await frames(page);
    const shot = (sel) => page.locator(sel).screenshot({ animations: 'disabled' });
    const shots = async () => [await shot('.detail-panel'), await shot('.result-cards')];
    const withLanguages = await shots();
    await page.evaluate(() => document.querySelectorAll('body [lang]').forEach((e) => e.removeAttribute('lang')));
    const without = await shots();
    assert.ok(withLanguages[0].equals(without[0]), 'the panel looks the same with and without lang');
    assert.ok(withLanguages[1].equals(without[1]), 'the cards look the same with and without lang');
    await ctx.close();
  });

  test('the counts line and the no-results text are announced politely once a search settles, not with each key', async () => {
    const { ctx, page } = await openPage({ clock: true });
    await page.clock.pauseAt(Date.now() + 60_000);
    const region = status(page);
    assert.equal(await region.count(), 1);
    assert.equal(await region.textContent(), '');
    // Every change of the region's text, in order; a screen reader speaks those that are not empty.
    await region.evaluate((r) => {
      window.__announced = [];
      let last = r.textContent;
      new MutationObserver(() => {
        if (r.textContent !== last) window.__announced.push((last = r.textContent));
      }).observe(r, { childList: true, characterData: true, subtree: true });
    });
    const announced = () => page.evaluate(() => window.__announced.splice(0));
    await page.locator('.search-field').click();
    for (const key of 'hea') {
      await page.keyboard.type(key);
      await page.clock.runFor(100);
    }
    assert.deepEqual(await announced(), [], 'nothing while typing');
    await page.clock.runFor(50);
    await page.keyboard.type('d');
    await page.clock.runFor(150);
    assert.deepEqual(await announced(), [countsLineText(search(served.dictionary, 'hea', 'all'), 'en-US'), '', '68 results']);
    await page.getByRole('button', { name: 'Karen', exact: true }).click();
    await page.clock.runFor(0);
    assert.deepEqual(await announced(), ['No results found. Try a different word or change the language filter']);

    // Chromium's accessibility tree: one polite, atomic status, outside the list that re-renders.
    const cdp = await ctx.newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const statuses = nodes.filter((n) => n.role?.value === 'status' && !n.ignored);
    const live = statuses.map((n) => Object.fromEntries((n.properties ?? []).map((p) => [p.name, p.value.value])));
    assert.ok(live.some((p) => p.live === 'polite' && p.atomic === true), JSON.stringify(live));
    // Nothing of it is drawn.
    assert.deepEqual(await region.evaluate((r) => [r.getBoundingClientRect().width, getComputedStyle(r).clip]), [1, 'rect(0px, 0px, 0px, 0px)']);
    await ctx.close();
  });

  test('the marked card says it is the current one; the field, the search and the panel have names of their own', async () => {
    const { ctx, page } = await openPage();
    await searchFor(page, 'wrist');
    await page.locator('.result-card').nth(1).click();
    assert.deepEqual(
      await page.locator('.result-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('aria-current'))),
      [null, 'true', null, null],
    );
    const cdp = await ctx.newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const named = (role, name) => nodes.filter((n) => !n.ignored && n.role?.value === role && n.name?.value === name);
    const field = named('textbox', 'Search the dictionary');
    assert.equal(field.length, 1, 'the field is named');
    assert.ok(field[0].name.sources.some((s) => s.type === 'attribute' && s.attribute === 'aria-label' && s.value?.value === 'Search the dictionary'));
    assert.ok(nodes.some((n) => !n.ignored && n.role?.value === 'search'), 'a search landmark');
    assert.equal(named('region', 'Detail').length, 1, 'the panel is a region named "Detail"');
    assert.equal(await page.getByRole('region', { name: 'Detail' }).locator('.detail-headword').textContent(), 'စူးဖေါဟ်');
    assert.equal(await page.getByRole('button', { name: 'Close detail' }).count(), 1);
    await ctx.close();
  });

  test('with reduced motion the entrances and the spinner stand still and the field and cards only fade colours', async () => {
    for (const reducedMotion of ['reduce', 'no-preference']) {
      const { ctx, page } = await openPage({ reducedMotion });
      await page.evaluate(() => {
        window.__animations = [];
        document.addEventListener('animationstart', (e) => window.__animations.push(e.animationName), true);
      });
      await searchFor(page, 'head');
      await searchFor(page, 'heads');
      await page.locator('.result-card').first().click();
      await searchFor(page, 'no such text');
      await frames(page);
      // The spinner is up for too short a time to be caught reliably: one made for the purpose.
      const spinner = await page.evaluate(() => {
        const s = document.createElement('div');
        s.className = 'spinner';
        document.querySelector('.results-area').append(s);
        return getComputedStyle(s).animationName;
      });
      const seen = await page.evaluate(() => [...new Set(window.__animations)].filter((a) => a !== 'spin').sort());
      const transitions = await page.evaluate(() =>
        ['.search-field', '.side-button'].map((s) => getComputedStyle(document.querySelector(s)).transitionProperty),
      );
      if (reducedMotion === 'reduce') {
        assert.deepEqual({ spinner, seen }, { spinner: 'none', seen: [] });
        assert.ok(!transitions[0].includes('all'), transitions[0]);
        assert.equal(transitions[0], `${transitions[1]}, box-shadow`);
      } else {
        assert.deepEqual({ spinner, seen }, { spinner: 'spin', seen: ['fade-in', 'slide-down'] });
        assert.equal(transitions[0], 'all');
      }
      await ctx.close();
    }
  });
});
