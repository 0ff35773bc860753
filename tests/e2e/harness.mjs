// Starts the real binary through WebKitWebDriver in a private home, and stops it again.
import { spawn, execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, until } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const binary = process.env.TOLVA_BINARY ?? path.join(repoRoot, 'build', 'tolva-helper');

/**
 * How much slower than a quiet 8-core machine this one may be: every wait's upper bound is
 * multiplied by it. The bounds are only safety nets (each wait ends on what the program does), so
 * they may be generous: twice the quiet time, more for fewer cores and, up to twice again, for a
 * busy machine. TOLVA_E2E_SLOWNESS sets it outright.
 */
function slownessOfMachine() {
  const set = Number(process.env.TOLVA_E2E_SLOWNESS);
  if (set > 0) return set;
  const cores = availableParallelism();
  const fewCores = Math.max(1, 8 / cores);
  const busy = Math.min(2, Math.max(1, loadavg()[0] / cores));
  return Math.ceil(2 * fewCores * busy);
}
export const SLOWNESS = slownessOfMachine();

/** The upper bound of a wait that takes `ms` on a quiet 8-core machine. */
export const bound = (ms) => ms * SLOWNESS;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Polls `probe` until it answers a truthy value, which it returns; after `timeoutMs` (scaled to
 * this machine) it returns the last answer.
 */
export async function waitUntil(probe, timeoutMs = 10000, intervalMs = 100) {
  const deadline = Date.now() + bound(timeoutMs);
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) return value;
    await sleep(intervalMs);
  }
}

/** Rejects with `what` when `promise` has not settled within `timeoutMs` (scaled). */
export function withTimeout(promise, timeoutMs, what) {
  let timer;
  const expired = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(what)), bound(timeoutMs)); });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + bound(timeoutMs);
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Waits for every process of the group to end by itself, then kills what is left. */
export async function endProcessGroup(pgid, graceMs) {
  const deadline = Date.now() + graceMs;
  while (groupAlive(pgid) && Date.now() < deadline) await sleep(100);
  if (groupAlive(pgid)) {
    try { process.kill(-pgid, 'SIGKILL'); } catch { /* ended meanwhile */ }
    // A killed process leaves the group once its parent has reaped it, which takes a moment.
    const killed = Date.now() + bound(10000);
    while (groupAlive(pgid) && Date.now() < killed) await sleep(50);
  }
}

/**
 * Removes a home once nothing writes into it any more. Call it only after the processes that used
 * it ended; a web process that is just going may still write a last cache file, so a folder that
 * fills while it goes is removed again.
 */
export function removeHome(home) {
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

/**
 * Starts the program without WebDriver, in a process group of its own with its web processes.
 * `stop()` ends the whole group (after `graceMs` to end by itself) and then removes the home,
 * unless `keepHome`.
 */
export function startCopy(args, { home, env }, { stdio = ['ignore', 'ignore', 'pipe'], keepHome = false, program = binary } = {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio, detached: true });
  let errors = '';
  child.stderr?.on('data', (chunk) => { errors += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal ?? code)));
  const stop = async (graceMs = 0) => {
    await endProcessGroup(child.pid, graceMs);
    if (!keepHome) removeHome(home);
  };
  return { child, exited, errors: () => errors, stop };
}

/** A fresh home (a new temporary folder unless given) with the XDG folders inside it. */
export function makeHome(home = mkdtempSync(path.join(tmpdir(), 'tolva-e2e-'))) {
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local', 'state'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  mkdirSync(path.join(home, 'Documents'), { recursive: true });
  return { home, env };
}

/**
 * Starts the program under WebDriver. Resolves to { driver, home, env, stop }.
 * `options.home` reuses a prepared home; `options.binary` starts another copy of the program.
 */
export async function startApp(options = {}) {
  const { home, env } = options.home ?? makeHome();
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    ...env,
    SHELL_AUTOMATION: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ...(options.env ?? {}),
  };
  // Its own process group holds the driver and the program it starts, so stop() can make sure
  // no copy outlives its test: a leftover copy would take the next start's hand-over.
  const webdriver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: driverEnv,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  let driverErrors = '';
  webdriver.stderr.on('data', (chunk) => { driverErrors += chunk; });
  await waitForPort(port, 10000);
  const capabilities = {
    browserName: 'Tolva Helper',
    'webkitgtk:browserOptions': { binary: options.binary ?? binary, args: options.args ?? [] },
  };
  let driver;
  try {
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities(capabilities)
      .build();
  } catch (error) {
    webdriver.kill('SIGKILL');
    throw new Error(`${error.message}\n${driverErrors}`);
  }
  await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', bound(10000));
  const stop = async () => {
    try { await driver.quit(); } catch { /* the program may already be gone */ }
    webdriver.kill('SIGTERM');
    // A grace time, not a wait for an event: what is still there after it is killed.
    await endProcessGroup(webdriver.pid, 5000);
    if (!options.keepHome) removeHome(home);
  };
  return { driver, home, env, stop };
}

/** The element once the page has rendered it. */
export async function elementOnPage(driver, locator, timeoutMs = 30000) {
  return driver.wait(until.elementLocated(locator), bound(timeoutMs));
}

/** Runs an async function in the page; `body` sees `args` and must return a value. */
export async function inPage(driver, body, ...args) {
  const script = `const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    (async (...args) => { ${body} })(...args).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error && error.message || error) }));`;
  return driver.executeAsyncScript(script, ...args);
}

/** The X window of the program, found by its title. */
export function findWindow(title) {
  const ids = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', `^${title}$`], {
    encoding: 'utf8',
    timeout: bound(10000),
  }).trim().split('\n');
  return ids[ids.length - 1];
}

export function windowGeometry(id) {
  const out = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  return Object.fromEntries(out.trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

const execFileAsync = promisify(execFile);

/**
 * Waits for a window titled `title` without blocking the event loop (a pending WebDriver call
 * still needs it), then answers its id.
 */
export async function waitForWindow(title, timeoutMs = 10000) {
  const found = await waitUntil(() => visibleWindow(title), timeoutMs);
  if (!found) throw new Error(`no window titled ${title}`);
  return found;
}

/** The newest visible window titled `title`, or null. */
export async function visibleWindow(title) {
  try {
    const { stdout } = await execFileAsync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    const ids = stdout.trim().split('\n').filter(Boolean);
    return ids.length ? ids[ids.length - 1] : null;
  } catch {
    return null; // xdotool answers 1 when nothing matches
  }
}

/** Sends keys to a window, like a person at the keyboard. */
export async function pressKeys(windowId, ...keys) {
  await execFileAsync('xdotool', ['windowfocus', '--sync', windowId]);
  await execFileAsync('xdotool', ['key', '--clearmodifiers', ...keys]);
}
