// The file workspace through the real window: the list repaired against the disk at start, a
// record's related attachments fetched from the stand-in web service, and office lock detection
// with a real headless office suite as the default application of Word documents.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startFakeServer } from '../fake-server/server.mjs';
import { bound, inPage, makeHome, removeHome, sleep, startApp, waitUntil } from './harness.mjs';
import { DOCX_TYPE, installOffice, officeLockOf } from './office.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_ID = 'com.brenmark.tolva-helper';
const API_KEY = 'e2e-workspace-key';

/** The fixtures, made afresh with Python's zipfile into a folder of the test home. */
function makeFixtures(home) {
  const dir = path.join(home, 'fixtures');
  execFileSync('python3', [path.join(here, 'fixtures', 'make-fixtures.py'), dir]);
  return dir;
}

const dataDir = (env) => path.join(env.XDG_DATA_HOME, APP_ID);
const filesJson = (env) => path.join(dataDir(env), 'files.json');
const helperLog = (env) => path.join(env.XDG_STATE_HOME, APP_ID, 'helper.log');
const readLog = (env) => (existsSync(helperLog(env)) ? readFileSync(helperLog(env), 'utf8') : '');
/** The saved list; null while the file is missing or being written (it is written in place). */
function savedList(env) {
  try {
    return JSON.parse(readFileSync(filesJson(env), 'utf8')).checkedOutFiles;
  } catch {
    return null;
  }
}

function writeJson(file, value) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

/** A home whose settings log every level, with `files.json` holding `entries`. */
function homeWith(entries) {
  const prepared = makeHome();
  writeJson(path.join(dataDir(prepared.env), 'settings.json'), { logLevel: 'debug' });
  if (entries) writeJson(filesJson(prepared.env), { checkedOutFiles: entries });
  return prepared;
}

const recordFolder = (home, category, ref) => path.join(home, 'Documents', 'Tolva Helper', category, ref);

function placeFile(file, content = 'copy') {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
  return file;
}

let idCounter = 0;
function entry(fields) {
  idCounter += 1;
  return {
    id: `00000000-0000-4000-8000-${String(idCounter).padStart(12, '0')}`,
    attachmentId: `att-${idCounter}`,
    localPath: '',
    filename: '',
    mimetype: '',
    srcCollection: 'jobs',
    srcRef: 'J-1',
    srcHost: 'tolva.test',
    mode: 'attachment',
    isPrimary: true,
    checkedOutAt: new Date().toISOString(),
    status: 'ready',
    ...fields,
  };
}

// The page's store `files`, reached through the application object that Vue leaves on its root
// element and the Pinia instance installed on it; nothing is imported into the page.
const withStore = (body) => `
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  const files = pinia._s.get('files');
  ${body}`;

async function inStore(driver, body, ...args) {
  const result = await inPage(driver, withStore(body), ...args);
  assert.ok(result.ok, result.error);
  return result.value;
}

const listInPage = (driver) => inStore(driver, 'return JSON.parse(JSON.stringify(files.files));');

/** Waits for the file store of this start; `logOffset` skips what earlier starts logged. */
async function waitForStartup(app, logOffset = 0) {
  const started = await waitUntil(() => readLog(app.env).slice(logOffset).includes('File store loaded'), 20000);
  assert.ok(started, `the file store did not load:\n${readLog(app.env)}`);
  // The lock watchers follow reconciliation; the store answers once the page has a store.
  await waitUntil(async () => (await inPage(app.driver, withStore('return !!files;'))).ok, 10000);
}

/** Every path below `root`, folders with a trailing "/". */
function tree(root, skip = new Set()) {
  const out = [];
  const walk = (dir) => {
    for (const item of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, item.name);
      if (skip.has(full)) continue;
      if (item.isDirectory()) {
        out.push(`${full}/`);
        walk(full);
      } else {
        out.push(full);
      }
    }
  };
  walk(root);
  return out.sort();
}

describe('reconciliation at start', () => {
  it('drops and resets entries by status and copy, saves, and logs the count', async () => {
    const prepared = homeWith();
    const { home, env } = prepared;
    const editing = path.join(recordFolder(home, 'Valuations', 'J-1'), 'Editing');
    const attachments = path.join(recordFolder(home, 'Valuations', 'J-1'), 'Attachments');
    const present = (name) => placeFile(path.join(editing, name));
    const absent = (name) => path.join(editing, name);
    const pendingCopy = present('pending.docx');
    const cases = [
      // [entry, kept as]
      [entry({ status: 'ready', localPath: absent('gone.docx'), filename: 'gone.docx' }), null],
      [entry({ status: 'uploading', localPath: present('up.docx'), filename: 'up.docx', error: 'Upload failed' }),
        { status: 'ready', error: undefined }],
      [entry({ status: 'error', error: 'Download failed: 404 Not Found' }), null],
      [entry({ status: 'downloading' }), null],
      [entry({ status: 'opening', localPath: present('open.docx'), filename: 'open.docx', mimetype: DOCX_TYPE }),
        { status: 'ready' }],
      [entry({ status: 'discarding', localPath: absent('discarded.docx'), filename: 'discarded.docx' }), null],
      [entry({ status: 'pending-cleanup', localPath: pendingCopy, filename: 'pending.docx' }), null],
      [entry({ status: 'pending-cleanup', localPath: absent('pending-gone.docx'), filename: 'pending-gone.docx' }), null],
      [entry({ status: 'ready', localPath: present('kept.pdf'), filename: 'kept.pdf', mimetype: 'application/pdf' }), {}],
      [entry({ status: 'archived', localPath: absent('odd.docx'), filename: 'odd.docx' }), {}],
      [entry({ isPrimary: false, attachmentId: '', localPath: placeFile(path.join(attachments, 'photos', '1.jpg')),
        filename: 'photos/1.jpg', srcHost: undefined }), {}],
      [entry({ isPrimary: false, attachmentId: '124', status: 'error', error: 'File unavailable on server',
        filename: 'notes.docx', srcHost: undefined }), null],
    ];
    writeJson(filesJson(env), { checkedOutFiles: cases.map(([e]) => e) });

    const app = await startApp({ home: prepared });
    try {
      await waitForStartup(app);
      const expected = cases.filter(([, kept]) => kept).map(([e, kept]) => {
        const merged = { ...e, ...kept };
        for (const key of Object.keys(merged)) if (merged[key] === undefined) delete merged[key];
        return merged;
      });
      const saved = await waitUntil(() => {
        const list = savedList(env);
        return list?.length === expected.length ? list : null;
      });
      assert.deepEqual(saved, expected);
      // Members of each saved entry stand in ascending order of their names.
      for (const e of saved) assert.deepEqual(Object.keys(e), Object.keys(e).sort());
      assert.deepEqual(await listInPage(app.driver), expected);
      assert.equal(existsSync(pendingCopy), false, 'the pending copy is deleted');
      const lines = readLog(env).split('\n').filter((l) => l.includes('Reconciliation removed'));
      assert.equal(lines.length, 1, lines.join('\n'));
      assert.match(lines[0], /Reconciliation removed 7 stale file\(s\)$/);
    } finally {
      await app.stop();
    }
  });

  it('saves nothing and logs nothing when it drops nothing, even after a reset', async () => {
    const prepared = homeWith();
    const copy = placeFile(path.join(recordFolder(prepared.home, 'Valuations', 'J-1'), 'Editing', 'up.docx'));
    const uploading = entry({ status: 'uploading', localPath: copy, filename: 'up.docx' });
    writeJson(filesJson(prepared.env), { checkedOutFiles: [uploading] });
    const before = readFileSync(filesJson(prepared.env), 'utf8');
    const app = await startApp({ home: prepared });
    try {
      await waitForStartup(app);
      const [inMemory] = await waitUntil(async () => {
        const list = await listInPage(app.driver);
        return list[0]?.status === 'ready' ? list : null;
      });
      assert.equal(inMemory.status, 'ready');
      assert.equal(readFileSync(filesJson(prepared.env), 'utf8'), before);
      assert.doesNotMatch(readLog(prepared.env), /Reconciliation removed/);
    } finally {
      await app.stop();
    }
  });
});

describe('related attachments from the stand-in web service', () => {
  let app;
  let server;
  let env;
  let home;
  before(async () => {
    const prepared = homeWith();
    ({ env, home } = prepared);
    const fixtures = makeFixtures(home);
    server = await startFakeServer({
      baseDir: fixtures,
      scenario: {
        apiKey: API_KEY,
        archives: { 'jobs/J-100': { file: 'related.zip' }, 'jobs/J-101': { file: 'escaping.zip' } },
      },
    });
    app = await startApp({ home: prepared });
    await waitForStartup(app);
  });
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  // The API key is handed over as the edit request would; the vault plays no part here.
  const fetchRelated = (ref) => inStore(app.driver, `
    const [host, key, ref] = args;
    await files.downloadSupplementary(host, key, { coll: 'jobs', ref, mode: 'attachment' },
      files.recordFolderPath('jobs', ref));
    return JSON.parse(JSON.stringify(files.files.filter((e) => e.srcRef === ref)));`,
  `127.0.0.1:${server.port}`, API_KEY, ref);

  it('lists the extracted files, then the unavailable ones from the manifest, and deletes the manifest', async () => {
    const entries = await fetchRelated('J-100');
    const attachments = path.join(recordFolder(home, 'Valuations', 'J-100'), 'Attachments');
    const shape = entries.map(({ filename, localPath, status, error, attachmentId, isPrimary, mode, srcCollection }) =>
      ({ filename, localPath, status, error, attachmentId, isPrimary, mode, srcCollection }));
    const common = { isPrimary: false, mode: 'attachment', srcCollection: 'jobs' };
    assert.deepEqual(shape, [
      { ...common, filename: 'report.pdf', localPath: path.join(attachments, 'report.pdf'), status: 'ready', error: undefined, attachmentId: '' },
      { ...common, filename: 'photos/1.jpg', localPath: path.join(attachments, 'photos', '1.jpg'), status: 'ready', error: undefined, attachmentId: '' },
      { ...common, filename: 'plan.pdf', localPath: '', status: 'error', error: 'File on server is empty', attachmentId: '123' },
      { ...common, filename: 'notes.docx', localPath: '', status: 'error', error: 'File unavailable on server', attachmentId: '124' },
    ]);
    assert.equal(new Set(entries.map((e) => e.checkedOutAt)).size, 1, 'one time for the whole archive');
    for (const e of entries) assert.match(e.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(tree(attachments), [path.join(attachments, 'photos/'), path.join(attachments, 'photos', '1.jpg'),
      path.join(attachments, 'report.pdf')]);
    assert.equal(readFileSync(path.join(attachments, 'report.pdf'), 'utf8'), '%PDF-1.4 report\n');
    assert.deepEqual(savedList(env).filter((e) => e.srcRef === 'J-100'), entries);

    const call = server.requests().find((r) => r.path === '/api/attachment/helper-zip/jobs/J-100');
    assert.equal(call.headers.authorization, `Bearer ${API_KEY}`);
    const log = readLog(env);
    assert.match(log, /Supplementary: downloaded and extracted 3 files in [0-9]+ms/);
    assert.match(log, /Supplementary: 2 attachment\(s\) unavailable on server for jobs\/J-100/);
  });

  it('keeps every name of an archive inside Attachments', async () => {
    const skip = new Set([env.XDG_STATE_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_CONFIG_HOME]);
    const beforeTree = tree(home, skip);
    const entries = await fetchRelated('J-101');
    const attachments = path.join(recordFolder(home, 'Valuations', 'J-101'), 'Attachments');
    assert.deepEqual(entries.map((e) => [e.filename, e.localPath, e.status]), [
      ['x.txt', path.join(attachments, 'x.txt'), 'ready'],
      ['abs/y.txt', path.join(attachments, 'abs', 'y.txt'), 'ready'],
      ['z.txt', path.join(attachments, 'z.txt'), 'ready'],
      ['a/b.txt', path.join(attachments, 'a', 'b.txt'), 'ready'],
      ['./c.txt', `${attachments}/./c.txt`, 'ready'],
    ]);
    for (const [name, content] of [['x.txt', 'x'], ['abs/y.txt', 'y'], ['z.txt', 'z'], ['a/b.txt', 'b'], ['c.txt', 'c']]) {
      assert.equal(readFileSync(path.join(attachments, name), 'utf8'), content, name);
    }
    const added = tree(home, skip).filter((p) => !beforeTree.includes(p));
    // The category folder already held J-100: only the record's folder and what lies in its
    // Attachments are new.
    const record = recordFolder(home, 'Valuations', 'J-101');
    const outside = added.filter((p) => p !== `${record}/` && p !== `${attachments}/` && !p.startsWith(`${attachments}/`));
    assert.deepEqual(outside, []);
    assert.ok(added.length > 0);
    assert.equal(existsSync('/abs/y.txt'), false);
  });
});

describe('office lock detection with a real office suite', () => {
  const docxEntry = (home, ref, fields = {}) => {
    const editing = path.join(recordFolder(home, 'Valuations', ref), 'Editing');
    return entry({
      srcRef: ref, filename: 'Report.docx', localPath: path.join(editing, 'Report.docx'), mimetype: DOCX_TYPE, ...fields,
    });
  };

  // One home for both cases, warmed up once: the suite's first load in a fresh home is slow.
  let prepared;
  let office;
  before(async () => {
    prepared = homeWith();
    makeFixtures(prepared.home);
    office = installOffice(prepared);
    await office.warmUp(path.join(prepared.home, 'fixtures', 'Report.docx'));
  });
  after(async () => {
    await office?.stopAll();
    if (prepared) removeHome(prepared.home);
  });

  /** Places the document for `entries` and lists them in files.json. */
  function prepareList(entries) {
    for (const e of entries.filter((x) => x.localPath.endsWith('.docx'))) {
      mkdirSync(path.dirname(e.localPath), { recursive: true });
      cpSync(path.join(prepared.home, 'fixtures', 'Report.docx'), e.localPath);
    }
    writeJson(filesJson(prepared.env), { checkedOutFiles: entries });
  }

  const statusOf = (driver, id) => inStore(driver, 'return files.files.find((e) => e.id === args[0])?.status ?? null;', id);
  const lockedInPage = (driver, id) => inStore(driver, 'return files.isLocked(args[0]);', id);

  it('opens a Word document in the suite, leaves opening at its lock file, and follows the lock', async () => {
    const report = docxEntry(prepared.home, 'J-1');
    prepareList([report]);
    const lock = officeLockOf(report.localPath);
    const launchesBefore = office.launches();
    const logOffset = readLog(prepared.env).length;
    const app = await startApp({ home: prepared, keepHome: true });
    try {
      await waitForStartup(app, logOffset);
      assert.equal(await lockedInPage(app.driver, report.id), false);
      await inStore(app.driver, `
        window.__e2eOpened = null;
        files.openFile(args[0]).then(() => { window.__e2eOpened = Date.now(); });
        return true;`, report.id);

      // Watch the status and the lock file side by side until the opening phase ends.
      const seen = [];
      let lockAt = null;
      let readyAt = null;
      const deadline = Date.now() + bound(15000);
      while (Date.now() < deadline && readyAt === null) {
        const status = await statusOf(app.driver, report.id);
        const now = Date.now();
        if (lockAt === null && existsSync(lock)) lockAt = now;
        seen.push([status, lockAt !== null]);
        if (status === 'ready' && seen.some(([s]) => s === 'opening')) readyAt = now;
        await sleep(50);
      }
      assert.ok(seen.some(([s, locked]) => s === 'opening' && !locked), 'opening while the suite starts');
      assert.ok(lockAt !== null, `no lock file ${lock}`);
      assert.ok(readyAt !== null, `still ${seen.at(-1)?.[0]} after 15 s`);
      // The page polls every 300 ms; it may see the lock a little before this loop does.
      assert.ok(readyAt - lockAt < bound(1500), `ready ${readyAt - lockAt} ms after the lock file appeared`);
      assert.equal(office.launches(), launchesBefore + 1, 'the default application was launched once');
      const log = readLog(prepared.env);
      assert.match(log, /Opening: Report\.docx/);
      assert.doesNotMatch(log, /Office lock file not detected/);

      assert.ok(await waitUntil(() => lockedInPage(app.driver, report.id), 3000), 'locked while open');
      assert.equal(await office.closeDocuments(), 1);
      assert.ok(await waitUntil(() => !existsSync(lock), 5000, 20), 'closing removes the lock file');
      const closedAt = Date.now();
      assert.ok(await waitUntil(async () => !(await lockedInPage(app.driver, report.id)), 3000, 50), 'unlocked after closing');
      assert.ok(Date.now() - closedAt < bound(1500), `unlocked ${Date.now() - closedAt} ms after closing`);
      assert.equal(await statusOf(app.driver, report.id), 'ready');
      assert.ok(existsSync(report.localPath), 'a ready copy stays');
    } finally {
      await office.stopAll();
      await app.stop();
    }
  });

  it('cleans up a pending copy, its related files and folders once the document is closed', async () => {
    const { home, env } = prepared;
    const pending = docxEntry(home, 'J-2');
    const related = entry({ isPrimary: false, srcRef: 'J-2', attachmentId: '', filename: 'report.pdf', srcHost: undefined,
      localPath: placeFile(path.join(recordFolder(home, 'Valuations', 'J-2'), 'Attachments', 'report.pdf')) });
    prepareList([pending, related]);
    const lock = officeLockOf(pending.localPath);

    const logOffset = readLog(prepared.env).length;
    const app = await startApp({ home: prepared, keepHome: true });
    try {
      await waitForStartup(app, logOffset);
      await inPage(app.driver, `
        window.__e2eNotices = [];
        const note = () => { const t = document.body.innerText; if (t.includes('cleaned up')) window.__e2eNotices.push(t); };
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
        return true;`);
      const listed = await listInPage(app.driver);
      assert.ok(listed.some((e) => e.id === pending.id), JSON.stringify(listed));
      await inStore(app.driver, 'await files.openFile(args[0]); return true;', pending.id);
      assert.ok(await waitUntil(() => existsSync(lock), 10000), `the suite holds the document:\n${readLog(env).slice(-3000)}`);
      assert.ok(await waitUntil(() => lockedInPage(app.driver, pending.id), 3000), 'locked while open');
      // The state a send back leaves while the document is open: the server side is done, the
      // copy waits for the document to be closed. (A restart would not do: reconciliation deletes
      // pending copies at start whatever holds them.)
      await inStore(app.driver, `
        files.updateEntry(args[0], { status: 'pending-cleanup' });
        await files.saveFileList();
        files.startCleanupPoll();
        return true;`, pending.id);
      // A pass of the pending poll finds the lock and leaves the copy alone.
      await sleep(3200);
      assert.equal(await statusOf(app.driver, pending.id), 'pending-cleanup');
      assert.ok(existsSync(pending.localPath));

      assert.equal(await office.closeDocuments(), 1);
      const gone = await waitUntil(async () => (await listInPage(app.driver)).length === 0, 5000, 50);
      assert.ok(gone, JSON.stringify(await listInPage(app.driver)));
      // The entry leaves the list first; the related files and the folders go right after.
      assert.equal(existsSync(pending.localPath), false, 'the copy is deleted');
      assert.ok(await waitUntil(() => !existsSync(related.localPath), 3000, 50), 'the related file is deleted');
      assert.ok(await waitUntil(() => !existsSync(recordFolder(home, 'Valuations', 'J-2')), 3000, 50),
        'the emptied folders are removed');
      assert.deepEqual(await waitUntil(() => (savedList(env)?.length === 0 ? [] : null), 3000), []);
      const notices = await waitUntil(async () => {
        const result = await inPage(app.driver, 'return window.__e2eNotices;');
        return result.value.some((t) => t.includes('Report.docx cleaned up'));
      }, 5000);
      assert.ok(notices, 'the clean-up is announced');
      // The watcher and the pending poll race for a released copy; either completes it once.
      const cleaned = readLog(env).split('\n').filter((l) => /Auto-cleaned (after lock release|pending file): Report\.docx$/.test(l));
      assert.equal(cleaned.length, 1, readLog(env));
    } finally {
      await office.stopAll();
      await app.stop();
    }
  });
});
