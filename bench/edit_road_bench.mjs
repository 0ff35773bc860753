#!/usr/bin/env node
// The edit road of 50 MB and 200 MB attachments through the real program and page, against curl in
// the same run, from the stand-in web service on the loopback: the check-out (from the edit request
// to the copy written and recorded; the fixed wait of the open printed apart) against `curl -o`,
// Send back against curl's multipart PUT of the same file, where a check-out spends its time,
// and the summed memory of the program's processes during and after the road.
//
// Runs under bench/run (display, session bus, private /tmp). Prints ROW lines (bench_row.hpp).
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startFakeServer } from '../tests/fake-server/server.mjs';
import { startApp } from '../tests/e2e/harness.mjs';
import {
  API_KEY, copiesIn, entryOf, inStores, installRecorder, keyedHome, readLog, sleep, waitForListener, waitUntil,
} from '../tests/e2e/edit-road-support.mjs';

const MB = 1_000_000;
// Three rounds of the smaller size, one of the larger: a median of the first, the memory of the second.
const SIZES = [{ bytes: 50 * MB, rounds: 3, id: '601' }, { bytes: 200 * MB, rounds: 1, id: '602' }];
const REF = 'B-1';
const MEMORY_SIZE = 200 * MB;

const row = (figure, ours, floor, ratio) =>
  console.log(`ROW|${figure}|${ours}|${floor}|${ratio === undefined ? '-' : ratio.toFixed(2)}`);
const seconds = (ms) => `${(ms / 1000).toFixed(3)} s`;
const millis = (ms) => `${ms.toFixed(0)} ms`;
const megabytes = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
const progress = (text) => console.error(`edit road: ${text}`);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const label = (bytes) => `${bytes / MB} MB`;

function processTree(root) {
  const parentOf = new Map();
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parentOf.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, parent] of parentOf) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

// One field of smaps_rollup ("Rss", "Pss") in bytes by process name, and their sum.
function memoryByProcess(pids, field) {
  const byName = {};
  let total = 0;
  for (const pid of pids) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n').find((l) => l.startsWith(`${field}:`));
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const bytes = Number(line.split(/\s+/)[1]) * 1024;
      byName[name] = (byName[name] ?? 0) + bytes;
      total += bytes;
    } catch {
      // ended meanwhile
    }
  }
  return { total, byName };
}

const describe = ({ byName }) => Object.entries(byName).map(([name, bytes]) => `${name} ${megabytes(bytes)}`).join(', ');

// The highest summed RSS of the processes while it runs.
function rssSampler(pids) {
  let peak = memoryByProcess(pids, 'Rss');
  const timer = setInterval(() => {
    const now = memoryByProcess(pids, 'Rss');
    if (now.total > peak.total) peak = now;
  }, 25);
  return { stop: () => { clearInterval(timer); return peak; } };
}

// curl runs beside this process's event loop, which serves the stand-in.
const execFileAsync = promisify(execFile);
async function timedCurl(args) {
  const start = process.hrtime.bigint();
  await execFileAsync('curl', args);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// From the edit request to the copy written and recorded (the entry turns to opening once the list
// is saved); the rest of the call is the open's fixed wait.
const CHECK_OUT = `
  const start = performance.now();
  let failure = null;
  let finished = false;
  const done = files.handleEditRequest(args[0]).then(
    () => { finished = true; },
    (error) => { failure = String(error); });
  let written = null;
  while (written === null && failure === null) {
    if (finished) failure = 'the edit request ended without a copy';
    const entry = files.files.find((e) => e.attachmentId === args[0].id && e.isPrimary);
    if (entry?.status === 'error') failure = entry.error;
    else if (entry?.status === 'opening') written = performance.now() - start;
    else await new Promise((resolve) => setTimeout(resolve, 2));
  }
  await done;
  if (failure !== null) throw new Error(failure);
  return { written, opened: performance.now() - start };`;

const SEND_BACK = `
  const start = performance.now();
  await files.sendBack(args[0]);
  return performance.now() - start;`;

// Where a check-out and a Send back spend their time, step by step through the bridge as the page
// makes them: the native download, the body into the page, the page's copy of it into a message,
// a web crypto seal of that size in the frame's chunks, the write back, the list's save; then the
// read of the copy, the upload's body into the native side and the upload.
const SPLIT = `
  const shell = window.__SHELL__;
  const [url, replaceUrl, key, scratch, copyPath] = args;
  const headers = [['authorization', 'Bearer ' + key]];
  const split = {};
  let at = performance.now();
  const step = (name) => { const now = performance.now(); split[name] = now - at; at = now; };
  const rid = await shell.invoke('http:fetch', { method: 'GET', url, headers });
  const answer = await shell.invoke('http:fetch-send', { rid });
  step('native download');
  const data = await shell.invoke('http:fetch-read-body', { rid: answer.rid });
  step('body into the page');
  const message = new Uint8Array(4 + data.length);
  message.set(data, 4);
  step('copy into a message');
  const sealKey = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  at = performance.now();
  const chunks = [];
  for (let i = 0; i < message.length; i += 4 << 20) {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    chunks.push(crypto.subtle.encrypt({ name: 'AES-GCM', iv }, sealKey, message.subarray(i, i + (4 << 20))));
  }
  const sealed = await Promise.all(chunks);
  step('seal (web crypto, 4 MiB chunks)');
  const whole = new Uint8Array(sealed.reduce((n, c) => n + 12 + c.byteLength, 8));
  let offset = 8;
  for (const c of sealed) { whole.set(new Uint8Array(c), offset + 12); offset += 12 + c.byteLength; }
  step('sealed chunks into one message');
  await shell.invoke('fs:write-file', { path: scratch, options: { createNew: true } }, data);
  step('write back (copy, seal, into native, write)');
  await files.saveFileList();
  step('file list save');
  await shell.invoke('fs:remove', { path: scratch, options: {} });
  at = performance.now();
  const read = await shell.invoke('fs:read-file', { path: copyPath });
  step('send back: read of the copy');
  const body = new Uint8Array(read.length + 200);
  body.set(read, 100);
  step('send back: multipart copy');
  const up = await shell.invoke('http:fetch', {
    method: 'PUT', url: replaceUrl, headers: [...headers, ['content-type', 'application/octet-stream']],
  }, body);
  step('send back: body into native (copy, seal, carry)');
  const upAnswer = await shell.invoke('http:fetch-send', { rid: up });
  await shell.invoke('http:fetch-cancel-body', { rid: upAnswer.rid });
  step('send back: native upload');
  return split;`;

const attachments = {};
for (const size of SIZES) {
  attachments[size.id] = { bytes: randomBytes(size.bytes), filename: `Survey-${size.id}.pdf`, contentType: 'application/pdf' };
}
const scenario = {
  apiKey: API_KEY,
  attachments,
  archives: { [`jobs/${REF}`]: { files: [{ name: 'notes.txt', content: 'notes\n' }] } },
};
const server = await startFakeServer({ scenario });
const work = mkdtempSync(path.join(tmpdir(), 'tolva-bench-road-'));
const urlOf = (id, verb) => `http://127.0.0.1:${server.port}/api/attachment/${id}/${verb}`;
const auth = ['-H', `Authorization: Bearer ${API_KEY}`];
let app;
try {
  progress('storing the key in a fresh home');
  const keyed = await keyedHome({}, installRecorder);
  progress('starting the program');
  const logOffset = readLog(keyed.prepared.env).length;
  app = await startApp({ home: keyed.prepared });
  await app.driver.manage().setTimeouts({ script: 600000 });
  await waitForListener(app, logOffset);
  const [program] = copiesIn(keyed.prepared.home);
  progress('idle');
  await sleep(6000);
  const pids = processTree(program);
  const idle = memoryByProcess(pids, 'Pss');
  const idleRss = memoryByProcess(pids, 'Rss');
  progress(`idle PSS: ${describe(idle)}; RSS: ${describe(idleRss)}`);

  let peakRss = null;
  for (const { bytes: size, rounds, id } of SIZES) {
    const request = { host: `127.0.0.1:${server.port}`, coll: 'jobs', ref: REF, id, mode: 'attachment' };
    const ours = { down: [], open: [], up: [] };
    const floor = { down: [], up: [] };
    let upload = 'sent';
    for (let round = 0; round < rounds; round++) {
      const copy = path.join(work, 'download.pdf');
      floor.down.push(await timedCurl(['-sf', '-o', copy, ...auth, urlOf(id, 'edit')]));
      floor.up.push(await timedCurl(['-sf', '-o', '/dev/null', '-X', 'PUT', ...auth,
        '-F', `file=@${copy};type=application/pdf`, urlOf(id, 'replace')]));
      rmSync(copy);

      const sampler = size === MEMORY_SIZE ? rssSampler(pids) : null;
      progress(`${label(size)} round ${round + 1}: check-out`);
      const checkOut = await inStores(app.driver, CHECK_OUT, request);
      ours.down.push(checkOut.written);
      ours.open.push(checkOut.opened - checkOut.written);
      const entry = await waitUntil(() => inStores(app.driver, `
        const entry = files.files.find((e) => e.attachmentId === args[0] && e.isPrimary);
        return entry?.status === 'ready' ? { id: entry.id, localPath: entry.localPath } : null;`, id), 60000);
      if (!entry || statSync(entry.localPath).size !== size) {
        throw new Error(`the check-out did not complete: ${JSON.stringify(entryOf(keyed.prepared.env, id))}`);
      }
      if (round === 0) {
        const split = await inStores(app.driver, SPLIT, urlOf(id, 'edit'), urlOf(id, 'replace'), API_KEY,
          `${entry.localPath}.split`, entry.localPath);
        progress(`${label(size)} split: ${Object.entries(split).map(([step, ms]) => `${step} ${millis(ms)}`).join(', ')}`);
      }
      progress(`${label(size)} round ${round + 1}: send back`);
      ours.up.push(await inStores(app.driver, SEND_BACK, entry.id));
      if (sampler) peakRss = sampler.stop();
      const after = await inStores(app.driver, `
        const entry = files.files.find((e) => e.id === args[0]);
        return entry ? { id: entry.id, status: entry.status, error: entry.error } : null;`, entry.id);
      if (after) {
        upload = `fails: ${after.error ?? after.status}`;
        await inStores(app.driver, 'await files.discard(args[0]); return true;', after.id);
      }
      console.log(`edit road ${label(size)} round ${round + 1}: check-out ${seconds(ours.down.at(-1))} `
        + `(+${seconds(ours.open.at(-1))} open wait) / curl ${seconds(floor.down.at(-1))}, `
        + `send back ${seconds(ours.up.at(-1))} (${upload}) / curl ${seconds(floor.up.at(-1))}`);
    }
    row(`${label(size)} check-out (edit request to copy written and recorded)`, seconds(median(ours.down)),
      `${seconds(median(floor.down))} curl -o`, median(ours.down) / median(floor.down));
    console.log(`edit road ${label(size)}: the open's fixed wait after it ${seconds(median(ours.open))}`);
    if (upload === 'sent') {
      row(`${label(size)} Send back`, seconds(median(ours.up)), `${seconds(median(floor.up))} curl -F PUT`,
        median(ours.up) / median(floor.up));
    } else {
      row(`${label(size)} Send back`, upload, `${seconds(median(floor.up))} curl -F PUT`);
    }
  }
  await sleep(6000);
  const afterRoad = memoryByProcess(pids, 'Pss');
  progress(`after the roads PSS: ${describe(afterRoad)}; peak RSS of the ${label(MEMORY_SIZE)} road: ${describe(peakRss)}`);
  row(`peak summed RSS above idle, ${label(MEMORY_SIZE)} check-out and Send back`,
    megabytes(peakRss.total - idleRss.total), `${megabytes(2 * MEMORY_SIZE)} 2 × the file`,
    (peakRss.total - idleRss.total) / (2 * MEMORY_SIZE));
  row('summed PSS after the edit roads', megabytes(afterRoad.total),
    `${megabytes(idle.total)} the same start idle`, afterRoad.total / idle.total);
} finally {
  await app?.stop();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
