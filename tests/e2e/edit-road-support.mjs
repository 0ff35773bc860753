// Shared by the edit-road suites: homes with an API key and a stand-in viewer, edit links, a
// second copy of the program, and the Home page's cards as the tests read them.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, statSync, utimesSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { By, error as seleniumError } from 'selenium-webdriver';
import {
  binary, bound, inPage, makeHome, pressKeys, sleep, startApp, visibleWindow, waitUntil,
} from './harness.mjs';

export { sleep, waitUntil };

export const execFileAsync = promisify(execFile);
export const APP_ID = 'com.brenmark.tolva-helper';
export const API_KEY = 'e2e-edit-road-key';
export const DAY_MS = 86_400_000;

export const dataDir = (env) => path.join(env.XDG_DATA_HOME, APP_ID);
export const filesJson = (env) => path.join(dataDir(env), 'files.json');
export const helperLog = (env) => path.join(env.XDG_STATE_HOME, APP_ID, 'helper.log');
export const readLog = (env) => (existsSync(helperLog(env)) ? readFileSync(helperLog(env), 'utf8') : '');
export const recordFolder = (home, ref) => path.join(home, 'Documents', 'Tolva Helper', 'Valuations', ref);

/** The saved list; null while the file is missing or being written. */
export function savedList(env) {
  try {
    return JSON.parse(readFileSync(filesJson(env), 'utf8')).checkedOutFiles;
  } catch {
    return null;
  }
}

export function writeJson(file, value) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

/** A file's modification time in whole milliseconds, as the file facility reports it. */
export const mtimeMs = (file) => Number(statSync(file, { bigint: true }).mtimeNs / 1_000_000n);

/** Sets a file's modification (and access) time, as if it was last written at `when`. */
export function setWrittenAt(file, when) {
  utimesSync(file, when, when);
  return file;
}

export function placeFile(file, content) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
  return file;
}

export const editLink = (server, fields) =>
  `tolvahelper://edit?${new URLSearchParams({ host: `127.0.0.1:${server.port}`, coll: 'jobs', ...fields })}`;

// A stand-in default application for PDF and text files that notes each path it is given.
export function installRecorder(prepared) {
  const { home, env } = prepared;
  const opened = path.join(home, 'opened.txt');
  const recorder = path.join(home, 'record-open');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  const types = ['application/pdf', 'text/plain'];
  mkdirSync(path.join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(path.join(env.XDG_DATA_HOME, 'applications', 'e2e-viewer.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=E2E Viewer', `Exec=${recorder} %f`,
    `MimeType=${types.join(';')};`, 'NoDisplay=true', '',
  ].join('\n'));
  writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', ...types.map((t) => `${t}=e2e-viewer.desktop`), ''].join('\n'));
  return () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n').filter(Boolean) : []);
}

// The page's stores, reached through the application object Vue leaves on its root element.
const withStores = (body) => `
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  const files = pinia._s.get('files');
  const app = pinia._s.get('app');
  ${body}`;

export async function inStores(driver, body, ...args) {
  const result = await inPage(driver, withStores(body), ...args);
  assert.ok(result.ok, result.error);
  return result.value;
}

/** Waits until this start's interface listens for links; `logOffset` skips earlier starts. */
export async function waitForListener(app, logOffset) {
  const started = await waitUntil(() => readLog(app.env).slice(logOffset).includes('Deep link listener started'), 30000);
  assert.ok(started, `the link listener did not start:\n${readLog(app.env).slice(logOffset)}`);
}

/** A home whose vault holds the API key, stored through the page by a first start. */
export async function keyedHome(settings = {}, prepare = () => {}) {
  const prepared = makeHome();
  writeJson(path.join(dataDir(prepared.env), 'settings.json'), { logLevel: 'debug', ...settings });
  const extra = prepare(prepared);
  const first = await startApp({ home: prepared, keepHome: true });
  try {
    await waitForListener(first, 0);
    await inStores(first.driver, 'await app.setAuthToken(args[0]); return true;', API_KEY);
  } finally {
    await first.stop();
  }
  return { prepared, extra };
}

// Processes of the program (or of another copy of it, `executable`) running with `home` as their HOME.
export function copiesIn(home, executable = binary) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== path.resolve(executable)) continue;
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) found.push(Number(pid));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** Starts a second copy with `link`, as the desktop would; resolves to its exit code. */
export function launchSecondCopy(app, link) {
  const child = spawn(binary, [link], {
    env: { ...process.env, ...app.env },
    stdio: 'ignore',
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the second copy did not end within ${bound(15)} s`));
    }, bound(15000));
    child.once('error', reject);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(signal ?? code);
    });
  });
}

export const entryOf = (env, attachmentId) => savedList(env)?.find((e) => e.attachmentId === attachmentId);

export async function waitForEntry(env, attachmentId, status) {
  const found = await waitUntil(() => entryOf(env, attachmentId)?.status === status, 20000);
  assert.ok(found, `no ${status} entry for ${attachmentId}: ${JSON.stringify(savedList(env))}\n${readLog(env).slice(-3000)}`);
  return entryOf(env, attachmentId);
}

export async function cardOf(driver, ref) {
  const card = await waitUntil(async () => {
    for (const candidate of await driver.findElements(By.css('[data-testid="record-card"]'))) {
      const refText = await contentOf(await candidate.findElement(By.css('[data-testid="record-ref"]')));
      if (refText === ref) return candidate;
    }
    return null;
  });
  assert.ok(card, `no card for ${ref}`);
  return card;
}

export async function rowOf(card, filename) {
  for (const row of await card.findElements(By.css('[data-testid="editing-row"]'))) {
    if ((await contentOf(row)).includes(filename)) return row;
  }
  return null;
}

// The text as the page holds it; WebDriver's visible text is empty while a card fades in.
export const contentOf = async (element) => (await element.getAttribute('textContent')).replace(/\s+/g, ' ').trim();

export const textOf = async (root, testId) => {
  const found = await root.findElements(By.css(`[data-testid="${testId}"]`));
  return found.length ? contentOf(found[0]) : null;
};

/** The button `button` of the record's card, or of its row of `file`; null while not shown. */
async function cardButton(driver, { ref, file, button }) {
  const card = await cardOf(driver, ref);
  const scope = file ? await rowOf(card, file) : card;
  const found = scope ? await scope.findElements(By.css(`[data-testid="${button}"]`)) : [];
  return found[0] ?? null;
}

/** The window titled `title` once it shows, unless the click fails first (its error is thrown). */
async function questionAfter(clicking, title, timeoutMs = 15000) {
  let failure = null;
  clicking.then((error) => { failure = error; });
  const shown = await waitUntil(async () => failure ?? (await visibleWindow(title)), timeoutMs);
  if (failure) throw failure;
  if (!shown) throw new Error(`no window titled ${title}`);
  return shown;
}

async function pressOnce(driver, target, title) {
  const button = await waitUntil(() => cardButton(driver, target));
  assert.ok(button, `no ${target.button} for ${target.file ?? 'the report'} on the card of ${target.ref}`);
  // A row's buttons show while the pointer rests on the row.
  const row = await button.findElement(By.xpath('ancestor::*[@data-testid="editing-row" or @data-testid="report-tile"][1]'));
  await driver.actions().move({ origin: row }).perform();
  await waitUntil(() => button.isDisplayed());
  // The click may only end once the question is answered; a click that fails ends at once.
  const clicking = button.click().then(() => null, (error) => error);
  await pressKeys(await questionAfter(clicking, title), 'Return');
  const failure = await clicking;
  if (failure) throw failure;
}

/**
 * Runs `action` again while it meets an element that the page has rendered anew since it was found
 * (WebDriver's "stale element reference"): every change of the list renders the cards anew.
 * `action` must find its elements itself.
 */
export async function withFreshElements(action, attempts = 5) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await action();
    } catch (error) {
      if (!(error instanceof seleniumError.StaleElementReferenceError) || attempt >= attempts) throw error;
      await sleep(200);
    }
  }
}

/**
 * Presses a button of a record's card (`{ ref, file, button }`: the row of `file`, or the report
 * without one) and answers the question titled `title` with its default; a button that went stale
 * before the question showed is found and pressed again.
 */
export function pressAndConfirm(driver, target, title) {
  return withFreshElements(() => pressOnce(driver, target, title));
}

/** The calls the stand-in saw, as "METHOD path". */
export const callsOf = (server) => server.requests().map((r) => `${r.method} ${r.path}`);
