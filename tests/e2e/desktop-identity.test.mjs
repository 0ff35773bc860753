// The program as the desktop sees it: one identity for its window class, its program name and its
// desktop entry; its web view's files inside its own folders; an entry icon that exists; and
// native dialogs drawn in the interface's light or dark theme.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { inPage, makeHome, startApp, visibleWindow, waitForWindow, waitUntil } from './harness.mjs';
import { inStores, readLog } from './edit-road-support.mjs';

const APP_ID = 'com.brenmark.tolva-helper';
const TITLE = 'Tolva Helper';
const execFileAsync = promisify(execFile);

async function windowsOfClass(option) {
  try {
    const { stdout } = await execFileAsync('xdotool', ['search', '--onlyvisible', option, `^${APP_ID.replaceAll('.', '\\.')}$`]);
    return stdout.trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

/** The mean lightness of a window's pixels, 0 (black) to 1 (white), as ImageMagick reads them. */
async function lightness(windowId) {
  const { stdout } = await execFileAsync('import', ['-window', windowId, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']);
  return Number(stdout.trim());
}

/** Opens a native message dialog from the page, measures it, and closes it with its button. */
async function dialogLightness(app, title) {
  const shown = inPage(app.driver, `
    await window.__SHELL__.invoke('dialog:message', { message: 'Theme check', title: args[0], kind: 'info' });
    return true;`, title);
  const dialog = await waitForWindow(title, 15000);
  const measured = await lightness(dialog);
  await execFileAsync('xdotool', ['windowfocus', '--sync', dialog]);
  await execFileAsync('xdotool', ['key', '--clearmodifiers', 'Return']);
  assert.ok((await shown).ok);
  assert.ok(await waitUntil(async () => !(await visibleWindow(title)), 10000), `${title} stayed open`);
  return measured;
}

describe('the desktop identity', () => {
  let app;
  before(async () => {
    app = await startApp({ home: makeHome() });
    assert.ok(await waitUntil(() => readLog(app.env).includes('Deep link listener started'), 30000), readLog(app.env));
  });
  after(async () => { await app?.stop(); });

  it('gives the window the desktop entry id as its class and as its program name', async () => {
    const [byTitle] = [await waitForWindow(TITLE)];
    assert.deepEqual(await windowsOfClass('--class'), [byTitle]);
    assert.deepEqual(await windowsOfClass('--classname'), [byTitle]);
  });

  it('writes a desktop entry with that window class and an icon file that exists', () => {
    const entry = readFileSync(path.join(app.env.XDG_DATA_HOME, 'applications', `${APP_ID}.desktop`), 'utf8');
    assert.match(entry, new RegExp(`^StartupWMClass=${APP_ID.replaceAll('.', '\\.')}$`, 'm'));
    const icon = /^Icon=(.*)$/m.exec(entry)?.[1];
    assert.ok(icon && path.isAbsolute(icon) && existsSync(icon), `Icon=${icon}`);
  });

  it('keeps the web view\'s files inside the program\'s own folders', async () => {
    // Something for the web view to keep: a value in its local storage.
    await inPage(app.driver, "localStorage.setItem('e2e', 'kept'); return true;");
    const own = (root) => path.join(root, APP_ID);
    assert.ok(await waitUntil(() => existsSync(path.join(own(app.env.XDG_DATA_HOME), 'webview'))
      && existsSync(path.join(own(app.env.XDG_CACHE_HOME), 'webview')), 10000));
    const beyond = (folder, allowed) => readdirSync(folder).filter((name) => !allowed.includes(name)).sort();
    // Beside the program's own folders, nothing of the program or its web view (other libraries,
    // such as the desktop's settings store or the renderer's shader cache, keep their own).
    const named = (folder) => readdirSync(folder).filter((name) => name !== APP_ID && /tolva|webkit|helper/i.test(name));
    assert.deepEqual(named(app.env.XDG_DATA_HOME), []);
    assert.deepEqual(named(app.env.XDG_CACHE_HOME), []);
    assert.deepEqual(beyond(own(app.env.XDG_DATA_HOME),
      ['settings.json', 'files.json', 'vault.hold', 'salt.txt', `${APP_ID}.png`, 'webview']), []);
    assert.deepEqual(beyond(own(app.env.XDG_CACHE_HOME), ['tray-icon.png', 'hicolor', 'webview']), []);
  });

  it('draws its native dialogs dark while the interface is dark, and light while it is light', async () => {
    const seen = {};
    for (const theme of ['dark', 'light', 'dark', 'system']) {
      await inStores(app.driver, 'app.themePreference = args[0]; return true;', theme);
      seen[theme] = await dialogLightness(app, `Theme ${theme}`);
    }
    assert.ok(seen.dark < 0.4, `dark: ${seen.dark}`);
    assert.ok(seen.light > 0.6, `light: ${seen.light}`);
    // The test desktop's own scheme is light.
    assert.ok(seen.system > 0.6, `system: ${seen.system}`);
  });
});
