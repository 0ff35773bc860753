// The edit road through the real window and the stand-in web service: an edit link starts the
// program, which checks the attachment out and opens it; a later link reaches the running copy;
// the Home page shows the record; Discard and Send back reach the server the entry came from.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { startFakeServer } from '../fake-server/server.mjs';
import { pressKeys, startApp, waitForWindow } from './harness.mjs';
import {
  API_KEY, callsOf, cardOf, contentOf, copiesIn, editLink, entryOf, inStores, installRecorder, keyedHome,
  launchSecondCopy, mtimeMs, pressAndConfirm, readLog, recordFolder, rowOf, savedList, textOf, waitForEntry,
  waitUntil, withFreshElements,
} from './edit-road-support.mjs';

describe('the edit road from a link to Send back', () => {
  const REPORT_BYTES = Buffer.from('%PDF-1.4 valuation report, as sent\n');
  const scenario = {
    apiKey: API_KEY,
    attachments: {
      501: { bytes: REPORT_BYTES, filename: 'Report.pdf', contentType: 'application/pdf' },
      502: { content: 'site notes\n', filename: 'notes.txt', contentType: 'text/plain' },
    },
    archives: {
      'jobs/J-7': {
        files: [
          { name: 'survey.pdf', content: '%PDF-1.4 survey\n' },
          { name: 'photos/site.jpg', content: 'jpeg bytes' },
          { name: '_missing.txt', content: 'plan.pdf\t503\tempty-content\n' },
        ],
      },
    },
  };
  let server;
  let app;
  let home;
  let env;
  let opened;
  const editing = () => path.join(recordFolder(home, 'J-7'), 'Editing');
  const attachments = () => path.join(recordFolder(home, 'J-7'), 'Attachments');

  before(async () => {
    server = await startFakeServer({ scenario });
    const keyed = await keyedHome({}, installRecorder);
    ({ home, env } = keyed.prepared);
    opened = keyed.extra;
    server.clearRequests();
    app = await startApp({
      home: keyed.prepared,
      args: [editLink(server, { id: '501', ref: 'J-7', mode: 'report', address: '1 High Street' })],
    });
  });
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  it('checks out the linked attachment at a cold start, fetches the related files and opens the copy', async () => {
    const report = await waitForEntry(env, '501', 'ready');
    const copy = path.join(editing(), 'Report.pdf');
    assert.deepEqual(
      { ...report, id: undefined, checkedOutAt: undefined },
      {
        id: undefined, checkedOutAt: undefined, attachmentId: '501', localPath: copy, filename: 'Report.pdf',
        mimetype: 'application/pdf', srcCollection: 'jobs', srcRef: 'J-7', srcHost: `127.0.0.1:${server.port}`,
        address: '1 High Street', mode: 'report', isPrimary: true, status: 'ready',
        // The copy as the download left it, to tell later whether it was edited.
        writtenSize: REPORT_BYTES.length, writtenMtime: mtimeMs(copy),
      });
    assert.deepEqual(readFileSync(copy), REPORT_BYTES);
    assert.ok(await waitUntil(() => opened().includes(copy)), `the copy was not opened: ${opened()}`);

    const related = await waitUntil(() => {
      const list = savedList(env)?.filter((e) => !e.isPrimary) ?? [];
      return list.length === 3 ? list : null;
    });
    assert.deepEqual(related.map((e) => [e.filename, e.status, e.localPath]), [
      ['survey.pdf', 'ready', path.join(attachments(), 'survey.pdf')],
      ['photos/site.jpg', 'ready', path.join(attachments(), 'photos', 'site.jpg')],
      ['plan.pdf', 'error', ''],
    ]);
    assert.equal(readFileSync(path.join(attachments(), 'photos', 'site.jpg'), 'utf8'), 'jpeg bytes');
    assert.deepEqual(callsOf(server).sort(),
      ['GET /api/attachment/501/edit', 'GET /api/attachment/helper-zip/jobs/J-7']);
    const log = readLog(env);
    assert.match(log, /Deep link received: tolvahelper:\/\/edit\?host=127\.0\.0\.1%3A[0-9]+&coll=jobs&id=501/);
    assert.match(log, /Downloaded: Report\.pdf/);
  });

  it('hands a second link to the running copy, which checks it out', async () => {
    const [running] = copiesIn(home);
    assert.ok(running, 'the program is not running');
    const code = await launchSecondCopy(app, editLink(server, { id: '502', ref: 'J-7' }));
    assert.equal(code, 0, 'the second copy ends with success');
    const notes = await waitForEntry(env, '502', 'ready');
    assert.equal(notes.localPath, path.join(editing(), 'notes.txt'));
    assert.equal(readFileSync(notes.localPath, 'utf8'), 'site notes\n');
    assert.ok(await waitUntil(() => opened().includes(notes.localPath)), `not opened: ${opened()}`);
    assert.deepEqual(copiesIn(home), [running], 'no other copy keeps running');
    assert.match(readLog(env), /Second instance launched, focusing existing window/);
  });

  it('shows the record on the Home page, ready to edit', () => withFreshElements(async () => {
    const { driver } = app;
    const card = await cardOf(driver, 'J-7');
    const ready = await waitUntil(async () => (await textOf(card, 'status-chip')) === 'Ready to edit');
    assert.ok(ready, `report chip: ${await textOf(card, 'status-chip')}`);
    assert.equal(await textOf(card, 'report-name'), 'Report.pdf');
    assert.ok((await contentOf(card)).includes('1 High Street'));
    assert.equal(await (await card.findElement(By.css('[data-testid="report-send-back"]'))).isEnabled(), true);
    const row = await rowOf(card, 'notes.txt');
    assert.ok(row, 'no row for notes.txt');
    assert.ok(await waitUntil(async () => (await textOf(row, 'status-chip')) === null),
      `a ready other file shows no chip: ${await textOf(row, 'status-chip')}`);
    const related = await textOf(card, 'related-link');
    assert.match(related, /3 related files/);
    assert.match(related, /some unavailable/);
    const subtitle = await contentOf(await driver.findElement(By.css('[data-testid="home-subtitle"]')));
    assert.equal(subtitle, '2 files across 1 record');
  }));

  it('sends only the unlock on Discard, and keeps the record\'s related files while its report is out', async () => {
    const { driver } = app;
    const notes = entryOf(env, '502');
    server.clearRequests();
    await pressAndConfirm(driver, { ref: 'J-7', file: 'notes.txt', button: 'row-discard' }, 'Confirm discard');
    assert.ok(await waitUntil(() => !entryOf(env, '502')), 'the entry is dropped');
    assert.deepEqual(callsOf(server), ['PUT /api/attachment/502/helperunlock']);
    assert.equal(existsSync(notes.localPath), false, 'the copy is deleted');
    assert.ok(existsSync(path.join(attachments(), 'survey.pdf')), 'the related files stay');
  });

  it('leaves the report in error after a 401 upload and sends no unlock', async () => {
    const { driver } = app;
    server.setScenario({ ...scenario, overrides: { 'PUT /api/attachment/501/replace': [401] } });
    server.clearRequests();
    const copy = entryOf(env, '501').localPath;
    writeFileSync(copy, '%PDF-1.4 first edit\n');
    await pressAndConfirm(driver, { ref: 'J-7', button: 'report-send-back' }, 'Confirm return');
    // The failure is shown in the error dialog; closing it lets the page go on.
    await pressKeys(await waitForWindow('Error'), 'Return');
    const failed = await waitForEntry(env, '501', 'error');
    assert.equal(failed.error, 'Authentication failed — check your API key');
    assert.deepEqual(callsOf(server), ['PUT /api/attachment/501/replace']);
    assert.ok(existsSync(copy), 'the copy stays');
    await withFreshElements(async () => {
      const card = await cardOf(driver, 'J-7');
      assert.ok(await waitUntil(async () => (await textOf(card, 'report-error')) === failed.error));
      assert.equal(await textOf(card, 'status-chip'), 'Error');
    });
    assert.match(readLog(env), /Upload failed for Report\.pdf: Authentication failed — check your API key/);
  });

  it('uploads the current bytes, then unlocks, then deletes the copy, the related files and the folders',
    async () => {
    const { driver } = app;
    server.setScenario(scenario);
    server.clearRequests();
    const copy = entryOf(env, '501').localPath;
    const edited = Buffer.from('%PDF-1.4 second edit \u00e9\n');
    writeFileSync(copy, edited);
    // The entry is still in error from the case before: only a new failure line counts.
    const failures = () => (readLog(env).match(/Upload failed for Report\.pdf/g) ?? []).length;
    const failedBefore = failures();
    const failedNow = () => failures() > failedBefore;
    await pressAndConfirm(driver, { ref: 'J-7', button: 'report-send-back' }, 'Confirm return');
    const settled = await waitUntil(() => savedList(env)?.length === 0 || failedNow());
    if (failedNow()) {
      await pressKeys(await waitForWindow('Error'), 'Return');
      assert.fail(`Send back failed: ${entryOf(env, '501').error}`);
    }
    assert.ok(settled, JSON.stringify(savedList(env)));

    const calls = server.requests();
    assert.deepEqual(calls.map((r) => `${r.method} ${r.path} ${r.status}`), [
      'PUT /api/attachment/501/replace 204',
      'PUT /api/attachment/501/helperunlock 204',
    ]);
    const [upload, unlock] = calls;
    assert.equal(upload.multipartError, undefined);
    assert.deepEqual(upload.uploads.map((u) => ({ ...u, bytes: u.bytes.toString('latin1') })),
      [{ field: 'file', filename: 'Report.pdf', mimeType: 'application/pdf', bytes: edited.toString('latin1') }]);
    assert.equal(upload.headers.authorization, `Bearer ${API_KEY}`);
    assert.equal(unlock.headers['content-length'], '0');
    assert.equal(unlock.bodyLength, 0);
    assert.equal(unlock.headers.authorization, `Bearer ${API_KEY}`);

    assert.equal(existsSync(copy), false, 'the copy is deleted');
    // The related files go; a folder that came inside the archive (photos/) is not one of the
    // record's own folders, so it stays, and with it Attachments and the record folder.
    assert.ok(await waitUntil(() => !existsSync(editing())), 'the emptied Editing folder is removed');
    assert.ok(await waitUntil(() => ['survey.pdf', path.join('photos', 'site.jpg')]
      .every((name) => !existsSync(path.join(attachments(), name)))), 'the related files are deleted');
    assert.deepEqual(readdirSync(recordFolder(home, 'J-7'), { recursive: true }).sort(),
      ['Attachments', path.join('Attachments', 'photos')]);
    assert.ok(await waitUntil(async () => (await driver.findElements(By.css('[data-testid="home-empty"]'))).length === 1),
      'the Home page shows nothing checked out');
    assert.match(readLog(env), /Uploaded and unlocked: Report\.pdf/);
  });
});

describe('two servers', () => {
  const scenarioOf = (ids) => ({
    apiKey: API_KEY,
    attachments: Object.fromEntries(ids.map((id) => [id, { content: `${id} original\n`, filename: `${id}.txt`, contentType: 'text/plain' }])),
  });
  // A record's related files are fetched after its copy is ready, so such a fetch can still land
  // once a case has begun; only the calls that end a check-out count here.
  const endingCalls = (server) => callsOf(server).filter((call) => !call.includes('/helper-zip/'));
  let a;
  let b;
  let app;
  let env;
  before(async () => {
    a = await startFakeServer({ scenario: scenarioOf(['601', '603']) });
    b = await startFakeServer({ scenario: scenarioOf(['602']) });
    const { prepared } = await keyedHome({}, installRecorder);
    env = prepared.env;
    // Two links of one batch, handled one after the other.
    app = await startApp({
      home: prepared,
      args: [editLink(a, { id: '601', ref: 'J-A' }), editLink(a, { id: '603', ref: 'J-A' })],
    });
    await waitForEntry(env, '603', 'ready');
    assert.equal(await launchSecondCopy(app, editLink(b, { id: '602', ref: 'J-B' })), 0);
    await waitForEntry(env, '602', 'ready');
  });
  after(async () => {
    await app?.stop();
    await a?.close();
    await b?.close();
  });

  it('releases an entry on the server it came from after the setting moved to another', async () => {
    assert.equal(await inStores(app.driver, 'return app.apiHost;'), `127.0.0.1:${b.port}`);
    const fromA = entryOf(env, '601');
    a.clearRequests();
    b.clearRequests();
    await pressAndConfirm(app.driver, { ref: 'J-A', file: '601.txt', button: 'row-discard' }, 'Confirm discard');
    assert.ok(await waitUntil(() => !entryOf(env, '601')), JSON.stringify(savedList(env)));
    assert.deepEqual(endingCalls(a), ['PUT /api/attachment/601/helperunlock']);
    assert.deepEqual(endingCalls(b), [], 'the other server gets nothing');
    assert.equal(existsSync(fromA.localPath), false);
    assert.equal(entryOf(env, '602').srcHost, `127.0.0.1:${b.port}`, 'the other server\'s entry stays');
  });

  it('sends an entry back to the server it came from after the setting moved to another', async () => {
    const fromA = entryOf(env, '603');
    a.clearRequests();
    b.clearRequests();
    writeFileSync(fromA.localPath, 'a edited\n');
    await pressAndConfirm(app.driver, { ref: 'J-A', file: '603.txt', button: 'row-send-back' }, 'Confirm return');
    await waitUntil(() => !entryOf(env, '603') || entryOf(env, '603').status === 'error');
    if (entryOf(env, '603')) {
      await pressKeys(await waitForWindow('Error'), 'Return');
      assert.fail(`Send back failed: ${entryOf(env, '603').error}`);
    }
    assert.deepEqual(endingCalls(a), ['PUT /api/attachment/603/replace', 'PUT /api/attachment/603/helperunlock']);
    assert.equal(a.requests().find((r) => r.path.endsWith('/replace')).uploads[0].bytes.toString(), 'a edited\n');
    assert.deepEqual(endingCalls(b), [], 'the other server gets nothing');
  });
});
