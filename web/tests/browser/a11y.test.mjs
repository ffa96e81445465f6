// What the page offers a person who does not see it, or who works it by keyboard, in headless
// Chromium through the development server: axe-core's rules over each screen, the cards' names
// and languages, the keyboard ring on cards and the status announcements. The figures are those
// of the sample dictionary.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { importPageModule } from '../load-ts.mjs';
import { searchFor as searchHarness, servedPage } from './harness.mjs';

const { search } = await importPageModule('src/search.ts');
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const served = servedPage();

async function openPage({ dark = false } = {}) {
  const ctx = await served.browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 720 } });
  if (dark) await ctx.addInitScript(() => localStorage.setItem('darkMode', 'true'));
  const page = await ctx.newPage();
  await page.goto(served.server.url);
  await page.waitForFunction((d) => localStorage.getItem('darkMode') === String(d), dark);
  await page.evaluate(() => document.fonts.ready);
  return { ctx, page };
}

const searchFor = (page, query, filter) => searchHarness(page, served.dictionary, query, filter);

// Animations finished, so axe measures colours at rest.
async function settle(page) {
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
}

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axePath });
  await settle(page);
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations;
}

// The colour-contrast findings that the fixed palette gives, by element and ratio; any other
// finding, or any other rule, fails. A box's label or sentence is named by its box.
const paletteContrast = {
  light: {
    start: [['screen-line', 2.25], ['sidebar-footer', 2.29]],
    list: [['card-badge', 3.74], ['sidebar-footer', 2.29]],
    panel: [
      ['card-badge', 3.74],
      ['detail-badge', 3.74],
      ['example-box Burmese: box-label', 4.34],
      ['example-box Burmese: example-sentence', 4.34],
      ['example-box English: box-label', 4.34],
      ['example-box English: example-sentence', 4.34],
      ['gloss-box Burmese: box-label', 4.34],
      ['gloss-box English: box-label', 4.34],
      ['sidebar-footer', 2.29],
    ],
    empty: [
      ['detail-badge', 3.74],
      ['example-box Burmese: box-label', 4.34],
      ['example-box Burmese: example-sentence', 4.34],
      ['example-box English: box-label', 4.34],
      ['example-box English: example-sentence', 4.34],
      ['gloss-box Burmese: box-label', 4.34],
      ['gloss-box English: box-label', 4.34],
      ['screen-line', 2.25],
      ['sidebar-footer', 2.29],
    ],
  },
  dark: {
    start: [['screen-line', 3.38], ['side-button--marked', 3.67], ['sidebar-footer', 3.31]],
    list: [['side-button--marked', 3.67], ['sidebar-footer', 3.31]],
    panel: [['side-button--marked', 3.67], ['sidebar-footer', 3.31]],
    empty: [['screen-line', 3.38], ['side-button--marked', 3.67], ['sidebar-footer', 3.31]],
  },
};

// axe's findings as [rule, element, ratio], the element described by its class (the marked
// filter button by its marking) and, inside a detail box, by the box and its label.
async function findings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axePath });
  await settle(page);
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    const describe = (target) => {
      const el = document.querySelector(target.join(' '));
      if (!el) return `gone: ${target.join(' ')}`;
      const cls = el.classList.contains('side-button--marked') ? 'side-button--marked' : el.classList[0] ?? el.tagName.toLowerCase();
      const box = el.closest('.gloss-box, .example-box');
      return box ? `${box.classList[0]} ${box.querySelector('.box-label').textContent}: ${cls}` : cls;
    };
    return violations
      .flatMap((v) => v.nodes.map((n) => [v.id, describe(n.target), n.any.find((a) => a.data?.contrastRatio)?.data.contrastRatio ?? null]))
      .sort((a, b) => (a.join() < b.join() ? -1 : 1));
  });
}

describe('accessibility', () => {
  test('axe-core finds nothing on the start, list, panel and no-results screens beyond the palette\'s contrast', async () => {
    for (const theme of ['light', 'dark']) {
      const { ctx, page } = await openPage({ dark: theme === 'dark' });
      const seen = {};
      seen.start = await findings(page);
      await searchFor(page, 'whole');
      seen.list = await findings(page);
      // Record 9,381, which has every section of the panel.
      await page.locator('.result-card').nth(search(served.dictionary, 'whole', 'all').entries.indexOf(served.dictionary[9380])).click();
      seen.panel = await findings(page);
      await searchFor(page, 'zzqx');
      seen.empty = await findings(page);
      const expected = Object.fromEntries(
        Object.entries(paletteContrast[theme]).map(([state, list]) => [state, list.map(([el, ratio]) => ['color-contrast', el, ratio])]),
      );
      assert.deepEqual(seen, expected, theme);
      await ctx.close();
    }
  });

  test('a card is named in parts with pauses, each part in its language, and looks as it did', async () => {
    const { ctx, page } = await openPage();
    const entry = served.dictionary[9380];
    await searchFor(page, 'whole');
    const card = page.locator('.result-card').nth(search(served.dictionary, 'whole', 'all').entries.indexOf(entry));
    assert.deepEqual(
      await card.evaluate((c) =>
        ['.card-headword', '.card-badge', '.card-english', '.card-burmese'].map((sel) => {
          const part = c.querySelector(sel);
          return [part.textContent, part.getAttribute('lang')];
        }),
      ),
      [
        [entry.Karen, 'ksw'],
        [entry['Word Class'], 'en'],
        [entry.English, 'en'],
        [entry.Burmese, 'my'],
      ],
    );
    const cdp = await ctx.newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const button = nodes.find((n) => !n.ignored && n.role?.value === 'button' && n.name?.value.startsWith(entry.Karen));
    assert.ok(button, 'the card is a named button');
    assert.deepEqual(
      button.name.value.split(',').map((p) => p.trim()),
      // The engine reads the tag as drawn, in capitals.
      [entry.Karen, entry['Word Class'].toUpperCase(), entry.English, entry.Burmese.trim()],
      button.name.value,
    );
    // A card without word class or Burmese names only the parts it has.
    const plain = served.dictionary[0];
    assert.ok(plain.English !== null && plain['Word Class'] === null && plain.Burmese === null);
    await searchFor(page, plain.Karen);
    const names = await page.locator('.result-card').evaluateAll((cards) => cards.map((c) => c.textContent));
    assert.ok(names.includes(`${plain.Karen}, ${plain.English}`), JSON.stringify(names));

    // The pauses are not drawn: the cards look the same without them.
    await searchFor(page, 'whole');
    await page.mouse.move(0, 0);
    await settle(page);
    const withPauses = await page.locator('.result-cards').screenshot({ animations: 'disabled' });
    await page.evaluate(() => document.querySelectorAll('.card-pause').forEach((p) => p.remove()));
    const without = await page.locator('.result-cards').screenshot({ animations: 'disabled' });
    assert.ok(withPauses.equals(without), 'the cards look the same without the pauses');
    await ctx.close();
  });

  test('the filters are a navigation region named by their visible label', async () => {
    const { ctx, page } = await openPage();
    const nav = page.getByRole('navigation', { name: 'Language', exact: true });
    assert.equal(await nav.count(), 1);
    assert.equal(await nav.getByRole('button').count(), 4);
    assert.equal(await nav.evaluate((n) => document.getElementById(n.getAttribute('aria-labelledby')).textContent), 'Language');
    await ctx.close();
  });

  test('keyboard focus on a card draws a ring of its own, apart from the selection ring; pointer focus draws none', async () => {
    const { ctx, page } = await openPage();
    await page.addStyleTag({ content: '* { transition: none !important; animation: none !important; }' });
    await searchFor(page, 'whole');
    const cards = page.locator('.result-card');
    // The bands left and right of a card where rings are drawn, 8px wide, without the rounded
    // corners (and away from the neighbours above and below, whose rings reach into the gap), as
    // [r, g, b, distance from the card in px] per pixel, decoded in the page from a screenshot of the card and its surroundings.
    const band = async (card) => {
      const r = await card.boundingBox();
      const png = await page.screenshot({ clip: { x: r.x - 8, y: r.y - 8, width: r.width + 16, height: r.height + 16 } });
      return page.evaluate(
        async ({ data, w, h }) => {
          const img = new Image();
          img.src = `data:image/png;base64,${data}`;
          await img.decode();
          const canvas = document.createElement('canvas');
          [canvas.width, canvas.height] = [img.width, img.height];
          const g = canvas.getContext('2d');
          g.drawImage(img, 0, 0);
          const px = g.getImageData(0, 0, img.width, img.height).data;
          const scale = img.width / w;
          const out = [];
          for (let y = 0; y < img.height; y++) {
            for (let x = 0; x < img.width; x++) {
              const [cx, cy] = [x / scale, y / scale];
              const side = (cx < 8 || cx >= w - 8) && cy >= 24 && cy < h - 24;
              const i = 4 * (y * img.width + x);
              if (side) out.push([px[i], px[i + 1], px[i + 2], Math.floor(cx < 8 ? 8 - cx : cx - (w - 8))]);
            }
          }
          return out;
        },
        { data: png.toString('base64'), w: r.width + 16, h: r.height + 16 },
      );
    };
    const plainBand = await band(cards.nth(1));
    // Selected by the pointer: focused, but no keyboard ring; then focus goes elsewhere.
    await cards.nth(0).click();
    await page.mouse.move(0, 0);
    const selectedPointerFocused = await band(cards.nth(0));
    // Tab moves on to the next card: keyboard focus, not selected.
    await page.keyboard.press('Tab');
    assert.equal(await cards.nth(1).evaluate((c) => c === document.activeElement && c.matches(':focus-visible')), true);
    const selectedUnfocused = await band(cards.nth(0));
    const focusedUnselected = await band(cards.nth(1));

    // The pixels where a ring is drawn over what the card looks like without one.
    const ink = (a, base) => a.filter((p, i) => p.slice(0, 3).some((v, k) => Math.abs(v - base[i][k]) > 8));
    const differing = (a, b) => ink(a, b).length;
    assert.equal(differing(selectedPointerFocused, selectedUnfocused), 0, 'pointer focus adds nothing to the selection ring');
    const selectionRing = ink(selectedUnfocused, plainBand);
    assert.ok(selectionRing.length > 0, 'the selection ring shows');
    // The keyboard ring stands where the selection ring does not: a line of pixels at least down
    // both sides, at distances from the card where the selection ring draws nothing.
    const sideLength = (await cards.nth(1).boundingBox()).height - 48;
    const selectionDistances = new Set(selectionRing.map((p) => p[3]));
    const apart = ink(focusedUnselected, plainBand).filter((p) => !selectionDistances.has(p[3]));
    assert.ok(apart.length >= 2 * 2 * sideLength, `${apart.length} pixels of the keyboard ring stand apart from the selection ring (at ${[...selectionDistances]}px)`);
    await ctx.close();
  });

  test('each settled search adds one new paragraph to the status region, also when its text repeats', async () => {
    const { ctx, page } = await openPage();
    const region = page.locator('.middle-column > [role="status"]');
    await region.evaluate((r) => {
      window.__added = [];
      new MutationObserver((records) =>
        records.forEach((m) => m.addedNodes.forEach((n) => window.__added.push(n.nodeType === 1 ? `${n.tagName}:${n.textContent}` : `text:${n.textContent}`))),
      ).observe(r, { childList: true, subtree: true, characterData: true });
    });
    const added = () => page.evaluate(() => window.__added.splice(0));
    await searchFor(page, 'head');
    assert.deepEqual(await added(), ['P:68 results']);
    // The same count under another filter is a search of its own.
    await page.getByRole('button', { name: 'English', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('[aria-pressed="true"]').textContent === 'English');
    assert.deepEqual(await added(), ['P:68 results']);
    assert.equal(await region.locator('p').count(), 1, 'the region holds the latest announcement only');
    await searchFor(page, 'zzqx', 'english');
    assert.deepEqual(await added(), ['P:No results found. Try a different word or change the language filter']);
    // Cleared: the start screen says nothing, and the region is empty.
    await page.locator('.search-field').fill('');
    await page.waitForFunction(() => document.body.innerText.includes('Start typing to search'));
    assert.deepEqual([await added(), await region.textContent()], [[], '']);
    await ctx.close();
  });
});
