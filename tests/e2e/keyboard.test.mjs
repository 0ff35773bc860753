// The window by keyboard, with real key presses: Tab through the navigation, the local-folder
// field's picker on Enter and Space, the record sheet's focus and Escape, and the log panel's
// toggle and handle.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { inPage, pressKeys, startApp, visibleWindow, waitForWindow, waitUntil } from './harness.mjs';
import { longNamesHome, showCards } from './long-names.mjs';

const TITLE = 'Tolva Helper';
const PICKER = 'Choose local file directory';

/** What the focused element says: its accessible label, or else its text. */
const FOCUSED = `
  const element = document.activeElement;
  if (!element || element === document.body) return null;
  return (element.getAttribute('aria-label') || element.textContent).replace(/\\s+/g, ' ').trim();`;

async function focused(app) {
  return (await inPage(app.driver, FOCUSED)).value;
}

async function focusOn(app, selector) {
  const done = await inPage(app.driver, 'document.querySelector(args[0]).focus(); return document.activeElement === document.querySelector(args[0]);', selector);
  assert.ok(done.value, `${selector} took no focus`);
}

async function press(...keys) {
  await pressKeys(await waitForWindow(TITLE), ...keys);
}

async function sheetOpen(app) {
  return (await inPage(app.driver,
    "return document.querySelector('[data-testid=job-detail-sheet]').classList.contains('v-navigation-drawer--active');")).value;
}

describe('the window by keyboard', () => {
  let app;
  before(async () => {
    app = await startApp({ home: longNamesHome({ editing: 2, related: 2 }) });
    await showCards(app);
  });
  after(async () => { await app?.stop(); });

  it('reaches every navigation item with Tab', async () => {
    await inPage(app.driver, 'document.activeElement?.blur(); return true;');
    const stops = [];
    for (let i = 0; i < 3; i++) {
      await press('Tab');
      stops.push(await waitUntil(async () => {
        const now = await focused(app);
        return now && now !== stops.at(-1) ? now : null;
      }, 5000));
    }
    // Home carries its badge's count.
    assert.deepEqual(stops.map((stop) => stop?.replace(/\s*\d+$/, '')), ['Home', 'Settings', 'About']);
  });

  it('moves focus into the record sheet, closes it with Escape and gives focus back to the card', async () => {
    await focusOn(app, '[data-testid=related-link]');
    const link = await focused(app);
    await press('Return');
    assert.ok(await waitUntil(() => sheetOpen(app), 10000), 'Enter on the link did not open the sheet');
    assert.equal(await waitUntil(async () => (await focused(app)) === 'Close details', 5000), true);
    await press('Escape');
    assert.ok(await waitUntil(async () => !(await sheetOpen(app)), 10000), 'Escape did not close the sheet');
    assert.equal(await waitUntil(async () => (await focused(app)) === link, 5000), true, `focus is on ${await focused(app)}`);
  });

  it('opens the log panel with its toggle and resizes it from its handle with the arrow keys', async () => {
    const logHeight = async () => (await inPage(app.driver,
      "return document.querySelector('[data-testid=log-pane]').getBoundingClientRect().height;")).value;
    await focusOn(app, '[data-testid=log-toggle]');
    assert.equal(await focused(app), 'Expand log panel');
    await press('Return');
    assert.ok(await waitUntil(async () => (await logHeight()) > 0, 10000), 'the toggle did not open the panel');
    const opened = await logHeight();
    await focusOn(app, '[data-testid=log-resize-handle]');
    await press('Up');
    assert.ok(await waitUntil(async () => (await logHeight()) > opened + 1, 10000), 'Up on the handle did not grow the panel');
    await focusOn(app, '[data-testid=log-toggle]');
    assert.equal(await focused(app), 'Collapse log panel');
    await press('Return');
    assert.ok(await waitUntil(async () => (await logHeight()) === 0, 10000), 'the toggle did not close the panel');
  });

  it('opens the folder picker from the local-folder field with Enter and with Space', async () => {
    await inPage(app.driver, `
      const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;
      await router.push('/settings');
      return true;`);
    const field = '[data-testid=local-file-dir] input';
    assert.ok(await waitUntil(async () => (await inPage(app.driver, 'return !!document.querySelector(args[0]);', field)).value, 10000));
    for (const key of ['Return', 'space']) {
      await focusOn(app, field);
      await press(key);
      const picker = await waitForWindow(PICKER, 15000);
      await pressKeys(picker, 'Escape');
      assert.ok(await waitUntil(async () => !(await visibleWindow(PICKER)), 10000), `${key}: the picker stayed open`);
    }
    assert.equal((await inPage(app.driver, 'return document.querySelector(args[0]).value;', field)).value,
      `${app.home}/Documents/Tolva Helper`);
  });
});
