#!/usr/bin/env node
// The file list at size, through the real program and page, from the stand-in web service on the
// loopback:
// - reconciliation of a list of 10,000 entries, at start (list loaded → links taken) and from the
//   page, against the goal of 2 s;
// - 1,000 edit links for distinct attachments of one record, each handed over by a second launch
//   of the program, all launched at once while one copy runs, against 1,000 × one such check-out
//   alone. At the end the running copy must still answer, every second launch must have ended
//   with status 0, and the kernel log (where readable) must hold no trap of the program.
//
// Runs under bench/run (display, session bus, private /tmp). Prints ROW lines (bench_row.hpp).
// TOLVA_BENCH_LINKS and TOLVA_BENCH_ENTRIES make it smaller for a quick look.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { setPriority, tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { binary, startApp } from '../tests/e2e/harness.mjs';
import {
  API_KEY, copiesIn, editLink, filesJson, inStores, installRecorder, keyedHome, readLog, recordFolder, savedList,
  sleep, waitForListener, waitUntil, writeJson,
} from '../tests/e2e/edit-road-support.mjs';

const ENTRIES = Number(process.env.TOLVA_BENCH_ENTRIES ?? 10_000);
const GONE = Math.max(1, Math.floor(ENTRIES / 100));
const LINKS = Number(process.env.TOLVA_BENCH_LINKS ?? 1000);
const RELATED = 1000;
const SOLO_ROUNDS = 3;
const RECONCILE_GOAL_MS = 2000;

const row = (figure, ours, floor, ratio) =>
  console.log(`ROW|${figure}|${ours}|${floor}|${ratio === undefined ? '-' : ratio.toFixed(2)}`);
const seconds = (ms) => `${(ms / 1000).toFixed(3)} s`;
const progress = (text) => console.error(`file list: ${text}`);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const count = (n) => n.toLocaleString('en-US');
const now = () => performance.now();

/** Polls until `probe` answers truthy or `limitMs` passed; answers the time it took, or null. */
async function timeUntil(probe, limitMs, intervalMs = 25) {
  const start = now();
  for (;;) {
    if (await probe()) return now() - start;
    if (now() - start > limitMs) return null;
    await sleep(intervalMs);
  }
}

function relatedEntry(home, ref, index, present) {
  const localPath = path.join(recordFolder(home, ref), 'Attachments', `part-${index}.txt`);
  if (present) writeFileSync(localPath, 'x');
  return {
    id: `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`,
    attachmentId: '',
    localPath,
    filename: `part-${index}.txt`,
    mimetype: '',
    srcCollection: 'jobs',
    srcRef: ref,
    mode: 'attachment',
    isPrimary: false,
    checkedOutAt: new Date().toISOString(),
    status: 'ready',
  };
}

/** A list of `ENTRIES` related entries of one record; the last `GONE` have no file. */
function prepareLongList(prepared, ref) {
  mkdirSync(path.join(recordFolder(prepared.home, ref), 'Attachments'), { recursive: true });
  const entries = [];
  for (let i = 0; i < ENTRIES; i++) entries.push(relatedEntry(prepared.home, ref, i, i < ENTRIES - GONE));
  writeJson(filesJson(prepared.env), { checkedOutFiles: entries });
  return entries;
}

/** Milliseconds from the list's load record to the listener's, watched from outside. */
async function startUntilLinksTaken(app, logOffset) {
  const since = () => readLog(app.env).slice(logOffset);
  const loaded = await timeUntil(() => since().includes('File store loaded'), 600_000);
  if (loaded === null) throw new Error('the list was not loaded within 600 s');
  const taken = await timeUntil(() => since().includes('Deep link listener started'), 900_000);
  if (taken === null) throw new Error('links were not taken within 900 s of the list load');
  return taken;
}

async function reconciliationRows() {
  const ref = 'R-LIST';
  const keyed = await keyedHome({}, installRecorder);
  const entries = prepareLongList(keyed.prepared, ref);
  progress(`${count(ENTRIES)} entries, ${count(GONE)} without their file; starting`);
  const logOffset = readLog(keyed.prepared.env).length;
  const app = await startApp({ home: keyed.prepared });
  try {
    const atStart = await startUntilLinksTaken(app, logOffset);
    const removed = /Reconciliation removed (\d+) stale file/.exec(readLog(app.env).slice(logOffset))?.[1];
    progress(`start: list loaded → links taken ${seconds(atStart)}, removed ${removed}`);
    const fromPage = [];
    for (let round = 0; round < 3; round++) {
      // Another hundredth of the copies vanish, so each run drops entries and saves the list.
      const from = ENTRIES - GONE * (round + 2);
      for (const entry of entries.slice(from, from + GONE)) rmSync(entry.localPath, { force: true });
      const run = await inStores(app.driver, `
        const start = performance.now();
        const removed = await files.reconcileStoreWithDisk();
        const ms = performance.now() - start;
        const saving = performance.now();
        await files.saveFileList();
        return { ms, save: performance.now() - saving, removed, left: files.files.length };`);
      progress(`from the page: ${seconds(run.ms)}, removed ${run.removed}, ${count(run.left)} left; `
        + `one more save of the list alone takes ${seconds(run.save)}`);
      fromPage.push(run.ms);
    }
    row(`start with ${count(ENTRIES)} entries: list loaded → links taken`, seconds(atStart),
      `${seconds(RECONCILE_GOAL_MS)} goal`, atStart / RECONCILE_GOAL_MS);
    row(`reconciling ${count(ENTRIES)} entries (1 % gone)`, seconds(median(fromPage)),
      `${seconds(RECONCILE_GOAL_MS)} goal`, median(fromPage) / RECONCILE_GOAL_MS);
  } finally {
    await app.stop();
  }
}

// Starts one second launch per link and reports each end as a JSON line ({ index, status,
// errors }) on standard output. It runs as a process of its own: starting a process blocks the
// starting event loop until the new one has started, and this one serves the stand-in.
const LAUNCHER = `
  const { spawn } = require('node:child_process');
  const [binary, limitMs, links] = JSON.parse(process.argv[1]);
  links.forEach((link, index) => {
    const child = spawn(binary, [link], { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => { if (errors.length < 600) errors += chunk; });
    const report = (status) => { clearTimeout(timer); console.log(JSON.stringify({ index, status, errors })); };
    const timer = setTimeout(() => { child.kill('SIGKILL'); }, limitMs);
    child.once('error', (error) => report('failed to start: ' + error.message));
    child.once('close', (code, signal) => report(signal ?? code));
  });`;

/**
 * Second launches with `links`, all at once; resolves per link to its exit status (or a text),
 * and calls `onEnd(status, errors)` as each ends.
 */
function handOverAll(app, links, limitMs, onEnd = () => {}) {
  const launcher = spawn(process.execPath, ['-e', LAUNCHER, JSON.stringify([binary, limitMs, links])], {
    env: { ...process.env, ...app.env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const statuses = links.map(() => undefined);
  let pending = '';
  launcher.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines.filter(Boolean)) {
      const { index, status, errors } = JSON.parse(line);
      statuses[index] = status;
      onEnd(status, errors);
    }
  });
  return new Promise((resolve) => {
    launcher.once('close', () => resolve(statuses.map((status) => status ?? 'no report')));
  });
}

/** A second launch with `link`; resolves to its exit status. */
async function handOver(app, link, limitMs) {
  const [status] = await handOverAll(app, [link], limitMs);
  return status;
}

// Copies written and recorded; the list saved meanwhile may hold one as `opening` (memory only).
const readyIds = (env, ids) => {
  const wanted = new Set(ids);
  return (savedList(env) ?? []).filter((e) => e.isPrimary && wanted.has(e.attachmentId) && e.localPath
    && (e.status === 'ready' || e.status === 'opening')).length;
};

const openCount = (env) => readLog(env).split('Open complete: ').length - 1;

// The steps of one check-out as its records show them: the hand-over, the request up to the
// written copy (recording, download, write, saves), up to the opening (watch), and the opening
// (opener and its settling time).
const STEPS = [
  ['hand-over', 'Deep link received: '],
  ['recorded, downloaded, written', 'Downloaded: '],
  ['watched', 'Opening: '],
  ['opened', 'Open complete: '],
];

/** Milliseconds of each step of the check-out of `file`, from the page's activity log. */
async function stepsOf(app, file, launchedAt) {
  const records = await inStores(app.driver, `
    const log = pinia._s.get('log');
    return log.entries.map((entry) => [Date.parse(entry.timestamp), entry.message]);`);
  const times = [launchedAt];
  for (const [, text] of STEPS) {
    const found = records.find(([at, message]) => at >= times.at(-1) && message.startsWith(text)
      && (text === STEPS[0][1] || message.includes(file)));
    times.push(found ? found[0] : NaN);
  }
  return STEPS.map(([name], index) => `${name} ${seconds(times[index + 1] - times[index])}`).join(', ');
}

/** From the launch until the copy is recorded `ready` and its opening has ended. */
async function soloCheckOut(app, server, id, ref) {
  const opened = openCount(app.env);
  const launchedAt = Date.now();
  const start = now();
  const status = await handOver(app, editLink(server, { id, ref }), 60_000);
  if (status !== 0) throw new Error(`the second launch for ${id} ended with ${status}`);
  const done = await timeUntil(() => readyIds(app.env, [id]) === 1 && openCount(app.env) > opened, 120_000);
  if (done === null) {
    throw new Error(`the check-out of ${id} did not complete: ${JSON.stringify(savedList(app.env)?.filter((e) => e.isPrimary))}\n`
      + readLog(app.env).slice(-4000));
  }
  const took = now() - start;
  progress(`one check-out of ${id}: ${seconds(took)} (${await stepsOf(app, `${id}.pdf`, launchedAt)})`);
  return took;
}

/** When the records of each step were first and last written since `since` (helper.log, whole seconds). */
function stepSpans(env, since) {
  const lines = readLog(env).split('\n');
  const spans = STEPS.map(([name, text]) => {
    const at = lines.filter((line) => line.includes(`] ${text}`)).map((line) => {
      const [, day, time] = /^\[([^\]]+)\]\[([^\]]+)\]/.exec(line) ?? [];
      return new Date(`${day}T${time}`).getTime();
    }).filter((time) => time >= since - 1000);
    if (at.length === 0) return `${name}: none`;
    return `${name}: ${count(at.length)}, first ${seconds(at[0] - since)}, last ${seconds(at.at(-1) - since)}`;
  });
  return spans.join('; ');
}

/**
 * The stand-in web service in a process of its own, raised above the launches: a thousand of them
 * on a few cores would starve it, where a real server does not share the user's machine.
 */
async function startServiceApart(scenario) {
  const folder = mkdtempSync(path.join(tmpdir(), 'tolva-bench-service-'));
  const file = path.join(folder, 'scenario.json');
  writeFileSync(file, JSON.stringify(scenario));
  const cli = new URL('../tests/fake-server/cli.mjs', import.meta.url).pathname;
  const child = spawn(process.execPath, [cli, file], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the stand-in ended with ${code}`)));
    lines.once('line', (line) => resolve(Number(/listening [\d.]+:(\d+)/.exec(line)?.[1])));
  });
  lines.on('line', () => {});
  try {
    setPriority(child.pid, -10);
  } catch {
    progress('could not raise the stand-in\'s priority; it competes with the launches');
  }
  return {
    port,
    close: async () => {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

function kernelTraps() {
  try {
    return execFileSync('dmesg', { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
      .split('\n').filter((line) => line.includes('tolva-helper') && /trap|segfault/.test(line));
  } catch {
    return null;
  }
}

async function queuedLinkRows() {
  const ref = 'R-QUEUE';
  const ids = Array.from({ length: LINKS }, (_, i) => `q${i}`);
  const soloIds = Array.from({ length: SOLO_ROUNDS }, (_, i) => `s${i}`);
  const attachments = {};
  for (const id of ['warm', ...ids, ...soloIds]) {
    attachments[id] = { content: `attachment ${id}\n`, filename: `${id}.pdf`, contentType: 'application/pdf' };
  }
  const related = Array.from({ length: RELATED }, (_, i) => ({ name: `related/part-${i}.txt`, content: `${i}\n` }));
  const server = await startServiceApart({ apiKey: API_KEY, attachments, archives: { [`jobs/${ref}`]: { files: related } } });
  const keyed = await keyedHome({}, installRecorder);
  const app = await startApp({ home: keyed.prepared });
  try {
    await waitForListener(app, 0);
    const [program] = copiesIn(keyed.prepared.home);
    const trapsBefore = kernelTraps();
    // The record's related attachments come with its first check-out; the solo ones are of
    // another record, and the first of them warms the road up.
    await soloCheckOut(app, server, 'warm', 'R-WARM').catch(() => undefined);
    const solo = [];
    for (const id of soloIds) solo.push(await soloCheckOut(app, server, id, 'R-SOLO'));
    const one = median(solo);

    progress(`${count(LINKS)} second launches at once`);
    const opened = openCount(app.env);
    const launchedAt = Date.now();
    const start = now();
    const exits = [];
    const failures = new Map();
    const launches = handOverAll(app, ids.map((id) => editLink(server, { id, ref })), 3_600_000, (status, errors) => {
      exits.push(now() - start);
      if (status !== 0 && failures.size < 3) failures.set(String(status), errors.trim().split('\n').slice(-3).join(' | '));
    });
    const launchSpan = () => (exits.length ? `launches ended: ${count(exits.length)}, first ${seconds(Math.min(...exits))}, `
      + `last ${seconds(Math.max(...exits))}` : 'no launch ended');
    let lastShown = 0;
    let failedEntries = [];
    const done = await timeUntil(() => {
      const ready = readyIds(app.env, ids);
      if (now() - start - lastShown > 30_000) {
        lastShown = now() - start;
        progress(`${seconds(lastShown)}: ${count(ready)} written; ${launchSpan()}; ${stepSpans(app.env, launchedAt)}`);
      }
      failedEntries = (savedList(app.env) ?? []).filter((e) => e.isPrimary && e.status === 'error');
      if (failedEntries.length > 0) return true;
      return ready === LINKS && openCount(app.env) - opened >= LINKS;
    }, 4 * 3600_000, 250);
    const elapsed = now() - start;
    for (const entry of failedEntries) progress(`check-out failed: ${entry.attachmentId}: ${entry.error}`);
    progress(`steps since the launches: ${launchSpan()}; ${stepSpans(app.env, launchedAt)}`);
    const statuses = await launches;
    for (const [status, errors] of failures) progress(`a launch ended with ${status}: ${errors}`);
    const failed = statuses.filter((status) => status !== 0);
    const inPage = await inStores(app.driver, `
      const wanted = new Set(args[0]);
      return files.files.filter((e) => e.isPrimary && wanted.has(e.attachmentId) && e.status === 'ready').length;`, ids)
      .catch(() => null);
    const answers = inPage !== null;
    progress(`the page holds ${inPage} of the ${count(LINKS)} entries as ready`);
    const alive = program !== undefined && copiesIn(keyed.prepared.home).includes(program);
    const trapsAfter = kernelTraps();
    const newTraps = trapsAfter && trapsBefore ? trapsAfter.length - trapsBefore.length : null;
    progress(`${count(LINKS)} links: ${done === null || failedEntries.length ? 'NOT all done' : 'all done'} in ${seconds(elapsed)}; `
      + `launches not ending with 0: ${failed.length}${failed.length ? ` (${[...new Set(failed)].join(', ')})` : ''}; `
      + `program ${alive ? 'running' : 'GONE'} and ${answers ? 'answering' : 'NOT answering'}; `
      + `kernel traps of the program: ${newTraps === null ? 'log not readable' : newTraps}`);
    if (newTraps) progress(trapsAfter.slice(-newTraps).join('\n'));
    const soundly = done !== null && inPage === LINKS && failedEntries.length === 0 && failed.length === 0 && alive && answers && !newTraps;
    row(`${count(LINKS)} queued links for one record${soundly ? '' : ' (FAILED: see progress)'}`, seconds(elapsed),
      `${seconds(LINKS * one)} ${count(LINKS)} × one alone`, elapsed / (LINKS * one));
  } finally {
    await app.stop();
    await server.close();
  }
}

// TOLVA_BENCH_ONLY=reconcile or =links runs one half.
const only = process.env.TOLVA_BENCH_ONLY;
if (only !== 'links') await reconciliationRows();
if (only !== 'reconcile') await queuedLinkRows();
