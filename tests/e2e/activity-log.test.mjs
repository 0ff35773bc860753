// The activity log through the real stack: records reach the panel live from both sides, an
// unhandled rejection ends in the native "Error" dialog, and the panel opens at its stored size.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { elementOnPage, inPage, makeHome, pressKeys, startApp, waitForWindow, waitUntil as waitFor } from './harness.mjs';

function homeWithSettings(settings) {
  const prepared = makeHome();
  const data = path.join(prepared.env.XDG_DATA_HOME, 'com.brenmark.tolva-helper');
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, 'settings.json'), JSON.stringify(settings, null, 2));
  return prepared;
}

async function waitUntil(fn, timeoutMs = 10000) {
  const value = await waitFor(fn, timeoutMs);
  if (!value) throw new Error('timed out');
  return value;
}

const panelRows = (driver) => inPage(driver, `
  return [...document.querySelectorAll('[data-testid=log-pane] .log-source')]
    .map((source) => source.parentElement.textContent.replace(/\\s+/g, ' ').trim());`);

describe('the activity log', () => {
  let app;
  before(async () => { app = await startApp({ home: homeWithSettings({ logLevel: 'debug' }) }); });
  after(async () => { await app?.stop(); });

  it('shows native and interface records as they are written', async () => {
    await (await elementOnPage(app.driver, By.css('.log-header'))).click();
    const wrote = await inPage(app.driver, `
      await window.__SHELL__.invoke('log:write', { level: 3, message: 'hello from the page', location: 'e2e' });
      await fetch('/no-such-page');
      return true;`);
    assert.ok(wrote.ok, wrote.error);
    const rows = await waitUntil(async () => {
      const result = await panelRows(app.driver);
      const texts = result.value ?? [];
      const page = texts.find((t) => t.includes('hello from the page'));
      const native = texts.find((t) => t.includes('no-such-page'));
      return page && native ? { page, native } : null;
    });
    assert.match(rows.page, /\[app\]/);
    assert.match(rows.native, /\[runtime\]/);
  });

  it('reports an unhandled rejection in the log and the "Error" dialog', async () => {
    const logFile = path.join(app.env.XDG_STATE_HOME, 'com.brenmark.tolva-helper', 'helper.log');
    await inPage(app.driver, `setTimeout(() => Promise.reject(new Error('boom in e2e'))); return true;`);
    const dialog = await waitForWindow('Error');
    const lines = readFileSync(logFile, 'utf8').split('\n').filter((l) => l.includes('boom in e2e'));
    assert.equal(lines.length, 2, lines.join('\n'));
    assert.match(lines[0], /\[ERROR\]\[webview[^\]]*\] Unhandled rejection: boom in e2e$/);
    assert.match(lines[1], /\[ERROR\]\[webview[^\]]*\] Unexpected error: boom in e2e$/);
    await pressKeys(dialog, 'Return');
  });
});

describe('the log panel through a burst', () => {
  let app;
  before(async () => { app = await startApp({ home: homeWithSettings({}) }); });
  after(async () => { await app?.stop(); });

  it('keeps the newest 500 records in order at the end of the list', async () => {
    await (await elementOnPage(app.driver, By.css('.log-header'))).click();
    const shown = () => inPage(app.driver, `
      const list = document.querySelector('[data-testid=log-list]');
      const messages = [...list.querySelectorAll('.log-message')].map((m) => m.textContent);
      return { messages, atEnd: list.scrollHeight - list.scrollTop - list.clientHeight < 8 };`);
    // The panel shows the records written once it listens, which a slow start makes later than
    // the header: a marker is written until one is shown.
    let markers = 0;
    const listening = await waitUntil(async () => {
      markers += 1;
      await inPage(app.driver, `
        await window.__SHELL__.invoke('log:write', { level: 3, message: 'marker ${markers}', location: 'e2e' });
        return true;`);
      return (await shown()).value?.messages.some((m) => m.startsWith('marker '));
    }, 30000, 500);
    assert.ok(listening, 'the panel shows no record');
    const wrote = await inPage(app.driver, `
      await Promise.all(Array.from({ length: 520 }, (_, n) =>
        window.__SHELL__.invoke('log:write', { level: 3, message: 'burst ' + (n + 1), location: 'e2e' })));
      return true;`);
    assert.ok(wrote.ok, wrote.error);
    const last = await waitUntil(async () => {
      const { value } = await shown();
      return value?.messages.includes('burst 520') ? value : null;
    }, 60000);
    assert.equal(last.messages.length, 500);
    const burst = last.messages.filter((m) => m.startsWith('burst ')).map((m) => Number(m.slice(6)));
    assert.deepEqual(burst, Array.from({ length: burst.length }, (_, i) => 521 - burst.length + i));
    assert.ok(burst.length >= 490, `only ${burst.length} burst rows among ${last.messages.length}`);
    assert.ok(last.atEnd, 'the list left its end');
  });
});

describe('the log panel size', () => {
  for (const [stored, expected] of [[10, 25], [45, 45], [80, 60]]) {
    it(`opens at ${expected} % with a stored size of ${stored}, closed at start`, async () => {
      const app = await startApp({ home: homeWithSettings({ logPanelSize: stored }) });
      try {
        // The split's own size of the pane, in percent of the main area.
        const share = () => inPage(app.driver, `
          return parseFloat(document.querySelector('[data-testid=log-pane]').style.height);`);
        await waitUntil(async () => (await share()).value === 0);
        await (await elementOnPage(app.driver, By.css('.log-header'))).click();
        const opened = await waitUntil(async () => {
          const value = (await share()).value;
          return value > 0 ? value : null;
        });
        assert.ok(Math.abs(opened - expected) < 0.01, `opened at ${opened}`);
      } finally {
        await app.stop();
      }
    });
  }
});
