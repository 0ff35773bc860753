// The tray icon as a desktop panel sees it, through a StatusNotifierWatcher and host on the test
// bus, and closing the window to the tray.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  bound, inPage, makeHome, pressKeys, repoRoot, startApp, startCopy, visibleWindow, waitForWindow, waitUntil, withTimeout,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SYSTEM_PYTHON = '/usr/bin/python3';
const APP_ID = 'com.brenmark.tolva-helper';
const TITLE = 'Tolva Helper';
const SOCKET = '/tmp/com_brenmark_tolva_helper_si.sock';
const execFileAsync = promisify(execFile);

const helperLog = (env) => path.join(env.XDG_STATE_HOME, APP_ID, 'helper.log');
const readLog = (env) => (existsSync(helperLog(env)) ? readFileSync(helperLog(env), 'utf8') : '');
const records = (env, level, text) => readLog(env).split('\n').filter((line) => line.endsWith(`[${level}][helper] ${text}`));

/** The panel's side: tray-host.py, asked one command at a time. */
async function startTrayHost() {
  const child = spawn(SYSTEM_PYTHON, [path.join(here, 'tray-host.py')], { stdio: ['pipe', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const queued = [];
  lines.on('line', (line) => {
    const answer = JSON.parse(line);
    if (waiting.length) waiting.shift()(answer);
    else queued.push(answer);
  });
  const next = (what, timeoutMs) => new Promise((resolve, reject) => {
    if (queued.length) { resolve(queued.shift()); return; }
    const timer = setTimeout(() => reject(new Error(`the tray host gave no answer to ${what}: ${errors}`)), bound(timeoutMs));
    waiting.push((answer) => { clearTimeout(timer); resolve(answer); });
  });
  const ready = await next('start-up', 10000);
  assert.deepEqual(ready, { ready: true });
  return {
    async ask(command, timeoutMs = 20000) {
      child.stdin.write(`${command}\n`);
      const answer = await next(command, timeoutMs);
      assert.ok(!answer.error, `${command}: ${answer.error}`);
      return answer;
    },
    stop() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}

async function visibleWindows() {
  try {
    const { stdout } = await execFileAsync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`]);
    return stdout.trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

// The window manager's close button: WM_DELETE_WINDOW sent to the window.
function closeAsWindowManager(windowId) {
  execFileSync(SYSTEM_PYTHON, [path.join(here, 'wm-close.py'), windowId]);
}

const intercepted = (env) => records(env, 'DEBUG', 'Window close intercepted, hiding to tray').length;

// Without a window manager on the test display, GTK now and then drops a WM_DELETE_WINDOW request
// (seen in a copy's first seconds and just after Show): the program never hears of it. A person
// would click the close button again; so is the request sent again until the program has logged
// one more close.
async function closeUntilIntercepted(env, close) {
  const before = intercepted(env);
  const heard = () => intercepted(env) > before;
  let id = await waitForWindow(TITLE);
  for (let attempt = 0; attempt < 5 && id; attempt++) {
    await close(id);
    if (await waitUntil(heard, 3000)) return true;
    // Hidden meanwhile: a close got through and its record is on its way.
    id = await visibleWindow(TITLE);
  }
  return waitUntil(heard);
}

function assertPlainShowAndQuit(layout) {
  const labels = layout.entries.map((entry) => entry.properties.label);
  assert.deepEqual(labels, ['Show', 'Quit'], JSON.stringify(layout));
  for (const { properties } of layout.entries) {
    assert.notEqual(properties.type, 'separator');
    assert.notEqual(properties.enabled, false, `${properties.label} is disabled`);
    assert.notEqual(properties.visible, false, `${properties.label} is hidden`);
    assert.equal(properties.shortcut, undefined, `${properties.label} has a shortcut`);
  }
}

describe('tray icon', () => {
  it('registers with the 32 x 32 icon and a menu of Show above Quit', async () => {
    const host = await startTrayHost();
    const prepared = makeHome();
    const { env } = prepared;
    // The bare program (no WebDriver), so its exit code can be seen.
    const app = startCopy([], prepared);
    try {
      const item = await host.ask('item', 30000);
      const { properties } = item;
      assert.equal(properties.Status, 'Active');
      const image = path.join(properties.IconThemePath, `${properties.IconName}.png`);
      assert.equal(path.dirname(image), path.join(env.XDG_CACHE_HOME, APP_ID));
      // The window's own icon, in its own colours.
      execFileSync(SYSTEM_PYTHON, [path.join(here, 'same-pixels.py'), image, path.join(repoRoot, 'icons', '32x32.png')]);
      // And at the icon set's larger sizes, as an icon theme lays them out, for a panel that scales.
      for (const [size, file] of [[32, '32x32.png'], [128, '128x128.png'], [256, '128x128@2x.png']]) {
        const themed = path.join(properties.IconThemePath, 'hicolor', `${size}x${size}`, 'apps', `${properties.IconName}.png`);
        assert.ok(existsSync(themed), themed);
        execFileSync(SYSTEM_PYTHON, [path.join(here, 'same-pixels.py'), themed, path.join(repoRoot, 'icons', file)]);
      }
      // No title: the item says nothing of its own beside its icon and menu.
      assert.equal((properties.Title ?? '').trim(), '', `Title ${JSON.stringify(properties.Title)}`);
      assertPlainShowAndQuit(await host.ask('layout'));
    } finally {
      await app.stop();
      host.stop();
    }
  });

  const quits = {
    "the tray's Quit": { quit: (host) => host.ask('click Quit'), logged: true },
    'Ctrl+Q': { quit: async () => pressKeys(await waitForWindow(TITLE), 'ctrl+q'), logged: false },
  };
  for (const [name, { quit, logged }] of Object.entries(quits)) {
    it(`ends with exit code 0 through the normal exit on ${name}`, async () => {
      const host = await startTrayHost();
      const prepared = makeHome();
      const { env } = prepared;
      const app = startCopy([], prepared);
      try {
        await host.ask('item', 30000);
        assert.ok(await waitUntil(() => readLog(env).includes('Tolva Helper started')), 'not started');
        assert.ok(existsSync(SOCKET), 'no single-instance socket while running');
        await quit(host);
        const code = await withTimeout(app.exited, 15000, 'the program did not end');
        assert.equal(code, 0, app.errors());
        assert.equal(existsSync(SOCKET), false, 'the socket file was left behind');
        assert.equal(records(env, 'INFO', 'Tray menu: Quit').length, logged ? 1 : 0, readLog(env));
        await host.ask('gone');
      } finally {
        await app.stop();
        host.stop();
      }
    });
  }
});

describe('close to tray', () => {
  it('hides the window on every close request and keeps the program, the tray and the page', async () => {
    const host = await startTrayHost();
    const app = await startApp();
    const { env } = app;
    try {
      await host.ask('item', 30000);
      const marked = await inPage(app.driver, "window.__trayMarker = 'kept'; return true;");
      assert.ok(marked.ok, marked.error);
      const closes = {
        'the window manager': (id) => closeAsWindowManager(id),
        'Ctrl+W': (id) => pressKeys(id, 'ctrl+w'),
      };
      let hidden = 0;
      for (const [name, close] of Object.entries(closes)) {
        assert.ok(await closeUntilIntercepted(env, close), `${name}: the close was not intercepted: ${readLog(env)}`);
        hidden += 1;
        assert.equal(intercepted(env), hidden, readLog(env));
        assert.ok(await waitUntil(async () => (await visibleWindows()).length === 0), `${name}: the window is still shown`);
        // The page goes on in the hidden window, and the tray is still there to bring it back.
        const page = await inPage(app.driver, 'return [window.__trayMarker, document.visibilityState];');
        assert.deepEqual(page.value, ['kept', 'hidden'], `${name}: ${JSON.stringify(page)}`);
        assertPlainShowAndQuit(await host.ask('layout'));
        await host.ask('click Show');
        assert.ok(await waitUntil(async () => (await visibleWindows()).length === 1), `${name}: Show did not bring the window back`);
        const shown = await inPage(app.driver, 'return [window.__trayMarker, document.visibilityState];');
        assert.deepEqual(shown.value, ['kept', 'visible']);
      }
      assert.equal(records(env, 'DEBUG', 'Tray menu: Show').length, 2);

      // A second launch brings a hidden window back too.
      assert.ok(await closeUntilIntercepted(env, closeAsWindowManager), `the close was not intercepted: ${readLog(env)}`);
      assert.ok(await waitUntil(async () => (await visibleWindows()).length === 0), 'the window is still shown');
      const second = startCopy([], app, { stdio: 'ignore', keepHome: true });
      const code = await withTimeout(second.exited, 15000, 'the second copy did not end');
      assert.equal(code, 0);
      assert.ok(await waitUntil(async () => (await visibleWindows()).length === 1), 'the second launch did not show the window');
      const page = await inPage(app.driver, 'return window.__trayMarker;');
      assert.equal(page.value, 'kept');
    } finally {
      host.stop();
      await app.stop();
    }
  });
});
