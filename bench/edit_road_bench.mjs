#!/usr/bin/env node
// The edit road of a 50 MB attachment through the real program and page, against curl in the same
// run, from the stand-in web service on the loopback: the check-out (downloadForEdit, the file
// write, the open) against `curl -o`, Send back against curl's multipart PUT of the same file,
// and the summed memory of the program's processes before and after the road.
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
  API_KEY, copiesIn, entryOf, inStores, installRecorder, keyedHome, sleep, waitForListener, waitUntil,
} from '../tests/e2e/edit-road-support.mjs';

const BYTES = 50_000_000;
const ROUNDS = 3;
const ID = '601';
const REF = 'B-1';

const row = (figure, ours, floor, ratio) =>
  console.log(`ROW|${figure}|${ours}|${floor}|${ratio === undefined ? '-' : ratio.toFixed(2)}`);
const seconds = (ms) => `${(ms / 1000).toFixed(3)} s`;
const megabytes = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
const progress = (text) => console.error(`edit road: ${text}`);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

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

// PSS in bytes by process name, and their sum.
function pssByProcess(root) {
  const byName = {};
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n').find((l) => l.startsWith('Pss:'));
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

// curl runs beside this process's event loop, which serves the stand-in.
const execFileAsync = promisify(execFile);
async function timedCurl(args) {
  const start = process.hrtime.bigint();
  await execFileAsync('curl', args);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const bytes = randomBytes(BYTES);
const scenario = {
  apiKey: API_KEY,
  attachments: { [ID]: { bytes, filename: 'Survey.pdf', contentType: 'application/pdf' } },
  archives: { [`jobs/${REF}`]: { files: [{ name: 'notes.txt', content: 'notes\n' }] } },
};
const server = await startFakeServer({ scenario });
const work = mkdtempSync(path.join(tmpdir(), 'tolva-bench-road-'));
const base = `http://127.0.0.1:${server.port}/api/attachment/${ID}`;
const auth = ['-H', `Authorization: Bearer ${API_KEY}`];
let app;
try {
  progress('storing the key in a fresh home');
  const keyed = await keyedHome({}, installRecorder);
  progress('starting the program');
  app = await startApp({ home: keyed.prepared });
  await waitForListener(app, 0);
  const [program] = copiesIn(keyed.prepared.home);
  progress('idle');
  await sleep(6000);
  const idle = pssByProcess(program);
  progress(`idle: ${describe(idle)}`);

  const request = { host: `127.0.0.1:${server.port}`, coll: 'jobs', ref: REF, id: ID, mode: 'attachment' };
  const ours = { down: [], up: [] };
  const floor = { down: [], up: [] };
  let upload = 'sent';
  for (let round = 0; round < ROUNDS; round++) {
    const copy = path.join(work, 'download.pdf');
    floor.down.push(await timedCurl(['-sf', '-o', copy, ...auth, `${base}/edit`]));
    floor.up.push(await timedCurl(['-sf', '-o', '/dev/null', '-X', 'PUT', ...auth,
      '-F', `file=@${copy};type=application/pdf`, `${base}/replace`]));
    rmSync(copy);

    progress(`round ${round + 1}: check-out`);
    ours.down.push(await inStores(app.driver, `
      const start = performance.now();
      await files.handleEditRequest(args[0]);
      return performance.now() - start;`, request));
    const entry = await waitUntil(() => inStores(app.driver, `
      const entry = files.files.find((e) => e.attachmentId === args[0] && e.isPrimary);
      return entry?.status === 'ready' ? { id: entry.id, localPath: entry.localPath } : null;`, ID), 60000);
    if (!entry || statSync(entry.localPath).size !== BYTES) {
      throw new Error(`the check-out did not complete: ${JSON.stringify(entryOf(keyed.prepared.env, ID))}`);
    }
    progress(`round ${round + 1}: send back`);
    ours.up.push(await inStores(app.driver, `
      const start = performance.now();
      await files.sendBack(args[0]);
      return performance.now() - start;`, entry.id));
    const after = await inStores(app.driver, `
      const entry = files.files.find((e) => e.id === args[0]);
      return entry ? { id: entry.id, status: entry.status, error: entry.error } : null;`, entry.id);
    if (after) {
      upload = `fails: ${after.error ?? after.status}`;
      await inStores(app.driver, 'await files.discard(args[0]); return true;', after.id);
    }
    console.log(`edit road round ${round + 1}: check-out ${seconds(ours.down.at(-1))} / curl ${seconds(floor.down.at(-1))}, `
      + `send back ${seconds(ours.up.at(-1))} (${upload}) / curl ${seconds(floor.up.at(-1))}`);
  }
  await sleep(6000);
  const afterRoad = pssByProcess(program);
  progress(`after the roads: ${describe(afterRoad)}`);

  row('50 MB check-out (downloadForEdit, write, open)', seconds(median(ours.down)),
    `${seconds(median(floor.down))} curl -o`, median(ours.down) / median(floor.down));
  if (upload === 'sent') {
    row('50 MB Send back', seconds(median(ours.up)), `${seconds(median(floor.up))} curl -F PUT`,
      median(ours.up) / median(floor.up));
  } else {
    row('50 MB Send back', upload, `${seconds(median(floor.up))} curl -F PUT`);
  }
  row(`summed PSS after ${ROUNDS} edit roads of 50 MB`, megabytes(afterRoad.total),
    `${megabytes(idle.total)} the same start idle`, afterRoad.total / idle.total);
} finally {
  await app?.stop();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
