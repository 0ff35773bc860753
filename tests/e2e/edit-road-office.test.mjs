// The edit road's other ends: a report held open by a real office suite, and the start-up
// clean-up of old check-outs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startFakeServer } from '../fake-server/server.mjs';
import { startApp } from './harness.mjs';
import { DOCX_TYPE, installOffice, officeLockOf } from './office.mjs';
import {
  API_KEY, DAY_MS, callsOf, cardOf, editLink, filesJson, keyedHome, placeFile, readLog, recordFolder, savedList,
  setWrittenAt, textOf, waitForEntry, waitUntil, writeJson,
} from './edit-road-support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

describe('a report held open by the office suite', () => {
  let server;
  let app;
  let office;
  let env;
  before(async () => {
    const keyed = await keyedHome({}, (prepared) => {
      execFileSync('python3', [path.join(here, 'fixtures', 'make-fixtures.py'), path.join(prepared.home, 'fixtures')]);
      return installOffice(prepared);
    });
    office = keyed.extra;
    env = keyed.prepared.env;
    const fixture = path.join(keyed.prepared.home, 'fixtures', 'Report.docx');
    await office.warmUp(fixture);
    server = await startFakeServer({
      scenario: {
        apiKey: API_KEY,
        attachments: { 701: { bytes: readFileSync(fixture), filename: 'Report.docx', contentType: DOCX_TYPE } },
      },
    });
    app = await startApp({
      home: keyed.prepared,
      args: [editLink(server, { id: '701', ref: 'J-70', mode: 'report' })],
    });
  });
  after(async () => {
    await office?.stopAll();
    await app?.stop();
    await server?.close();
  });

  it('shows "Editing" with Send back disabled until the document is closed', async () => {
    const { driver } = app;
    const report = await waitForEntry(env, '701', 'ready');
    assert.ok(await waitUntil(() => existsSync(officeLockOf(report.localPath)), 30000), 'the suite holds the copy');
    const card = await cardOf(driver, 'J-70');
    const sendBack = () => card.findElement(By.css('[data-testid="report-send-back"]'));
    assert.ok(await waitUntil(async () => (await textOf(card, 'status-chip')) === 'Editing'),
      `chip: ${await textOf(card, 'status-chip')}`);
    assert.equal(await (await sendBack()).isEnabled(), false);

    assert.equal(await office.closeDocuments(), 1);
    assert.ok(await waitUntil(async () => (await textOf(card, 'status-chip')) === 'Ready to edit'),
      `chip after closing: ${await textOf(card, 'status-chip')}`);
    assert.equal(await (await sendBack()).isEnabled(), true);
  });
});

describe('the start-up clean-up', () => {
  it('unlocks and removes the unchanged check-outs older than the threshold, and keeps the younger and the edited ones',
    async () => {
    const server = await startFakeServer({
      scenario: { apiKey: API_KEY, attachments: { 801: { content: 'x' }, 802: { content: 'y' }, 803: { content: 'z' } } },
    });
    const host = `127.0.0.1:${server.port}`;
    let app;
    try {
      const { prepared } = await keyedHome({ cleanupThresholdDays: 2 });
      const { home, env } = prepared;
      const oldTime = new Date(Date.now() - 3 * DAY_MS);
      const old = oldTime.toISOString();
      // Copies of an earlier list, without a note of how their download left them: one untouched
      // since its check-out, one edited a day later.
      const asCheckedOut = (file, content) => setWrittenAt(placeFile(file, content), oldTime);
      const base = { mimetype: 'text/plain', srcCollection: 'jobs', mode: 'attachment', status: 'ready' };
      const stale = {
        ...base, id: '00000000-0000-4000-8000-000000000801', attachmentId: '801', srcRef: 'J-8', srcHost: host,
        filename: 'old.txt', localPath: asCheckedOut(path.join(recordFolder(home, 'J-8'), 'Editing', 'old.txt'), 'old'),
        isPrimary: true, checkedOutAt: old,
      };
      const staleRelated = {
        ...base, id: '00000000-0000-4000-8000-000000000811', attachmentId: '', srcRef: 'J-8', filename: 'site.jpg',
        localPath: asCheckedOut(path.join(recordFolder(home, 'J-8'), 'Attachments', 'site.jpg'), 'jpeg'),
        isPrimary: false, checkedOutAt: old,
      };
      const young = {
        ...base, id: '00000000-0000-4000-8000-000000000802', attachmentId: '802', srcRef: 'J-9', srcHost: host,
        filename: 'new.txt', localPath: placeFile(path.join(recordFolder(home, 'J-9'), 'Editing', 'new.txt'), 'new'),
        isPrimary: true, checkedOutAt: new Date(Date.now() - DAY_MS).toISOString(),
      };
      const edited = {
        ...base, id: '00000000-0000-4000-8000-000000000803', attachmentId: '803', srcRef: 'J-10', srcHost: host,
        filename: 'edited.txt', isPrimary: true, checkedOutAt: old,
        localPath: setWrittenAt(placeFile(path.join(recordFolder(home, 'J-10'), 'Editing', 'edited.txt'), 'my edits'),
          new Date(oldTime.getTime() + DAY_MS)),
      };
      writeJson(filesJson(env), { checkedOutFiles: [stale, staleRelated, young, edited] });
      server.clearRequests();
      const logOffset = readLog(env).length;
      app = await startApp({ home: prepared });
      const done = await waitUntil(() => readLog(env).slice(logOffset).includes('Startup cleanup complete'), 30000);
      assert.ok(done, readLog(env).slice(logOffset));
      assert.deepEqual(callsOf(server), ['PUT /api/attachment/801/helperunlock']);
      assert.deepEqual(savedList(env), [young, edited]);
      assert.equal(existsSync(recordFolder(home, 'J-8')), false, 'the stale record\'s folders are removed');
      assert.equal(readFileSync(young.localPath, 'utf8'), 'new');
      assert.equal(readFileSync(edited.localPath, 'utf8'), 'my edits');
      const log = readLog(env).slice(logOffset);
      assert.match(log, /Kept edited\.txt: it has changes that were not sent back/);
      assert.match(log, /Cleaning up 2 stale file\(s\)/);
    } finally {
      await app?.stop();
      await server.close();
    }
  });
});
