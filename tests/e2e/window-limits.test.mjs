// The Home page and the record sheet in the real web view at the window's own limits and beyond,
// with long names: cards no wider than their column, names cut with their whole text in a
// tooltip, the report's meta line on one line, and every part of the sheet within reach.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { bound, elementOnPage, findWindow, inPage, startApp, waitUntil } from './harness.mjs';
import { inStores, LONG_REPORT, longNamesHome, showCards } from './long-names.mjs';

const TITLE = 'Tolva Helper';

/** Sizes the window and waits until the page has taken the size. */
async function sizeWindow(app, width, height) {
  execFileSync('xdotool', ['windowsize', '--sync', findWindow(TITLE), String(width), String(height)], { timeout: bound(5000) });
  const taken = await waitUntil(async () => {
    const { value } = await inPage(app.driver, 'return [window.innerWidth, window.innerHeight];');
    return value[0] === width && value[1] === height;
  }, 10000);
  assert.ok(taken, `the page did not take ${width} x ${height}`);
  // Two frames: the layout of the new size is drawn.
  await inPage(app.driver, 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
}

// Every card against the grid's columns, and its controls against the card and the window.
const MEASURE_CARDS = `
  const grid = document.querySelector('.card-grid');
  const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').map(parseFloat);
  const gridBox = grid.getBoundingClientRect();
  const box = (element) => element.getBoundingClientRect();
  return [...grid.querySelectorAll('[data-testid=record-card]')].map((card) => {
    const own = box(card);
    const controls = ['[data-testid=record-menu]', '[data-testid=report-send-back]', '[data-testid=report-edit]']
      .map((selector) => card.querySelector(selector)).filter(Boolean)
      .map((control) => ({ left: box(control).left, right: box(control).right }));
    return { width: own.width, left: own.left, right: own.right, columns, gridRight: gridBox.right,
             viewport: window.innerWidth, controls };
  });`;

describe('the Home page at every width from 820 px', () => {
  let app;
  before(async () => {
    app = await startApp({ home: longNamesHome() });
    await showCards(app);
  });
  after(async () => { await app?.stop(); });

  for (const [width, height] of [[820, 400], [900, 600], [1024, 768], [1400, 800]]) {
    it(`keeps every card within its column and the window at ${width} x ${height}`, async () => {
      await sizeWindow(app, width, height);
      const { value: cards } = await inPage(app.driver, MEASURE_CARDS);
      assert.equal(cards.length, 2);
      for (const card of cards) {
        const column = Math.max(...card.columns);
        assert.ok(card.width <= column + 0.5, `a card of ${card.width} px in a column of ${column} px`);
        assert.ok(card.right <= card.gridRight + 0.5 && card.right <= card.viewport, JSON.stringify(card));
        assert.ok(card.controls.length >= 2, JSON.stringify(card));
        for (const control of card.controls) {
          assert.ok(control.left >= card.left && control.right <= card.right + 0.5, `a control outside its card: ${JSON.stringify(card)}`);
        }
      }
    });
  }

  it('keeps the chip, the dot and the age of each report on one line', async () => {
    // The longest chip: the open sale report waits to be cleaned up (only in the page's memory).
    await inStores(app.driver, `
      const sale = files.files.find((entry) => entry.srcCollection === 'sales');
      files.updateEntry(sale.id, { status: 'pending-cleanup' });
      return true;`);
    for (const [width, height] of [[820, 400], [1400, 800], [1600, 900]]) {
      await sizeWindow(app, width, height);
      const { value: lines } = await inPage(app.driver, `
        return [...document.querySelectorAll('.tile-meta')].map((meta) => {
          const parts = [...meta.children].map((part) => part.getBoundingClientRect());
          const texts = meta.closest('.tile-texts').getBoundingClientRect();
          return { tops: parts.map((part) => Math.round(part.top + part.height / 2)),
                   right: Math.max(...parts.map((part) => part.right)), limit: texts.right };
        });`);
      assert.equal(lines.length, 2);
      for (const line of lines) {
        assert.ok(Math.max(...line.tops) - Math.min(...line.tops) <= 2, `${width} px: the meta line wraps: ${JSON.stringify(line)}`);
        assert.ok(line.right <= line.limit + 0.5, `${width} px: the meta line runs out of its tile: ${JSON.stringify(line)}`);
      }
    }
  });

  it('cuts a long name with an ellipsis and shows it whole in a tooltip', async () => {
    await sizeWindow(app, 820, 400);
    const name = await elementOnPage(app.driver, By.css('[data-testid=report-name]'));
    const { value: cut } = await inPage(app.driver, `
      const name = document.querySelector('[data-testid=report-name]');
      return { text: name.textContent, clipped: name.scrollWidth > name.clientWidth,
               overflow: getComputedStyle(name).textOverflow };`);
    assert.deepEqual(cut, { text: LONG_REPORT, clipped: true, overflow: 'ellipsis' });
    await app.driver.actions().move({ origin: name }).perform();
    const tip = await waitUntil(async () => (await inPage(app.driver, `
      const tips = [...document.querySelectorAll('.v-tooltip .v-overlay__content')];
      return tips.map((tip) => tip.textContent.trim()).find((text) => text === args[0]) ?? null;`, LONG_REPORT)).value, 10000);
    assert.equal(tip, LONG_REPORT);
  });
});

describe('the record sheet in a window 400 px high', () => {
  let app;
  before(async () => {
    app = await startApp({ home: longNamesHome({ editing: 4, related: 6 }) });
    await showCards(app);
    await sizeWindow(app, 820, 400);
    await (await elementOnPage(app.driver, By.css('[data-testid=related-link]'))).click();
    const open = await waitUntil(async () => (await inPage(app.driver,
      "return document.querySelector('[data-testid=job-detail-sheet]').classList.contains('v-navigation-drawer--active');")).value, 10000);
    assert.ok(open, 'the sheet did not open');
  });
  after(async () => { await app?.stop(); });

  it('keeps its footer in view and brings every part of its body into view by scrolling', async () => {
    const { value } = await inPage(app.driver, `
      await new Promise((r) => setTimeout(r, 0));
      const sheet = document.querySelector('[data-testid=job-detail-sheet]');
      const body = sheet.querySelector('[data-testid=sheet-body]');
      const footer = sheet.querySelector('.sheet-footer').getBoundingClientRect();
      const parts = ['[data-testid=sheet-editing-row]', '.related-section .section-header',
        '[data-testid=sheet-filter]', '.type-chips', '[data-testid=related-row]'];
      // Brought into view, the part is what a click at its top and bottom edges would hit.
      const reachable = {};
      for (const selector of parts) {
        const element = [...sheet.querySelectorAll(selector)].at(-1);
        element.scrollIntoView({ block: 'nearest' });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const box = element.getBoundingClientRect();
        const x = box.left + Math.min(box.width / 2, 40);
        reachable[selector] = [box.top + 2, box.bottom - 2]
          .every((y) => element.contains(document.elementFromPoint(x, y)));
      }
      return { footerInView: footer.top >= 0 && footer.bottom <= window.innerHeight + 1 && footer.height > 0,
               scrolls: body.scrollHeight > body.clientHeight, reachable };`);
    assert.equal(value.footerInView, true, JSON.stringify(value));
    assert.equal(value.scrolls, true, JSON.stringify(value));
    for (const [part, shown] of Object.entries(value.reachable)) assert.equal(shown, true, `${part} cannot be brought into view`);
  });
});
