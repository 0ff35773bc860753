// Links in the page: those that open a new window (or are clicked with Ctrl) go to the desktop's
// default browser through the opener; the rest stay with the web view.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { bound, inPage, makeHome, sleep, startApp } from './harness.mjs';

// A stand-in browser, registered as the default for http and https, that notes each URL.
function homeWithRecordingBrowser() {
  const prepared = makeHome();
  const opened = path.join(prepared.home, 'opened.txt');
  const recorder = path.join(prepared.home, 'record-url');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  const applications = path.join(prepared.env.XDG_DATA_HOME, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'e2e-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=E2E Browser', `Exec=${recorder} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', '',
  ].join('\n'));
  writeFileSync(path.join(prepared.env.XDG_CONFIG_HOME, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=e2e-browser.desktop',
    'x-scheme-handler/https=e2e-browser.desktop', '',
  ].join('\n'));
  return { prepared, opened };
}

describe('links in the page', () => {
  let app;
  let opened;
  before(async () => {
    const setup = homeWithRecordingBrowser();
    opened = setup.opened;
    app = await startApp({ home: setup.prepared });
    const added = await inPage(app.driver, `
      const links = [
        ['blank', 'https://example.test/blank', '_blank'],
        ['plain', 'https://example.test/plain', null],
        ['ctrl', 'https://example.test/ctrl', null],
        ['own', 'app://localhost/about', '_blank'],
      ];
      for (const [id, href, target] of links) {
        const a = document.createElement('a');
        a.id = 'e2e-' + id;
        a.href = href;
        a.textContent = id;
        if (target) a.target = target;
        a.style.cssText = 'position:fixed;left:400px;z-index:9999;top:' + (100 + 30 * links.findIndex((l) => l[0] === id)) + 'px';
        document.body.appendChild(a);
      }
      return true;`);
    assert.ok(added.ok, added.error);
  });
  after(async () => { await app?.stop(); });

  it('hands new-window and Ctrl clicks on web links to the default browser, and only those', async () => {
    const link = (id) => app.driver.findElement(By.id(`e2e-${id}`));
    await link('blank').click();
    await link('plain').click();
    await app.driver.actions().keyDown(Key.CONTROL).click(await link('ctrl')).keyUp(Key.CONTROL).perform();
    await link('own').click();
    const seen = async () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : []);
    const deadline = Date.now() + bound(10000);
    while ((await seen()).length < 2 && Date.now() < deadline) await sleep(100);
    // A third browser start (a link that should have stayed) would show by now.
    await sleep(1000);
    assert.deepEqual((await seen()).sort(), ['https://example.test/blank', 'https://example.test/ctrl']);
    const location = await inPage(app.driver, 'return window.location.href;');
    assert.equal(location.value, 'app://localhost/');
  });
});
