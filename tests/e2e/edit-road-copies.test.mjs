// The checked-out copies on the real file system: a local folder on a full disk (a small tmpfs),
// and the note of each copy's download that tells the start-up clean-up which copies were edited.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeServer } from '../fake-server/server.mjs';
import { pressKeys, removeHome, startApp, waitForWindow } from './harness.mjs';
import {
  API_KEY, DAY_MS, callsOf, editLink, filesJson, installRecorder, keyedHome, launchSecondCopy, mtimeMs, readLog,
  recordFolder, savedList, waitForEntry, waitUntil, writeJson,
} from './edit-road-support.mjs';

/** Mounts a tmpfs of `size` on `folder`; false where this process may not mount. */
function mountSmallDisk(folder, size) {
  mkdirSync(folder, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tolva-e2e-small', folder], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

describe('a local folder on a full disk', () => {
  const BIG = Buffer.alloc(512 * 1024, 'x');
  let server;
  let app;
  let home;
  let env;
  let local;
  let mounted = false;
  const editing = () => path.join(recordFolder(home, 'J-F'), 'Editing');

  before(async () => {
    server = await startFakeServer({
      scenario: { apiKey: API_KEY, attachments: { 901: { bytes: BIG, filename: 'Big.pdf', contentType: 'application/pdf' } } },
    });
    const keyed = await keyedHome({}, installRecorder);
    ({ home, env } = keyed.prepared);
    local = path.join(home, 'Documents', 'Tolva Helper');
    mounted = mountSmallDisk(local, '64k');
    if (!mounted) return;
    app = await startApp({ home: keyed.prepared, keepHome: true, args: [editLink(server, { id: '901', ref: 'J-F' })] });
  });
  after(async () => {
    await app?.stop();
    await server?.close();
    if (mounted) execFileSync('umount', [local]);
    if (home) removeHome(home);
  });

  it('fails the download once with the file facility\'s text, leaves no partial copy, and a later link downloads',
    async (t) => {
    if (!mounted) return t.skip('no tmpfs can be mounted here');
    const failed = await waitForEntry(env, '901', 'error');
    assert.match(failed.error, /^failed to write file .*\/Editing\/Big\.pdf: No space left on device \(os error 28\)$/);
    assert.equal(failed.localPath, '');
    await pressKeys(await waitForWindow('Error'), 'Return');
    assert.deepEqual(readdirSync(editing()), [], 'the partly written copy is removed, and no other name was tried');
    assert.match(readLog(env), /Download failed for 901: failed to write file .*Big\.pdf: No space left on device/);

    execFileSync('mount', ['-o', 'remount,size=4m', local]);
    assert.equal(await launchSecondCopy(app, editLink(server, { id: '901', ref: 'J-F' })), 0);
    const ready = await waitForEntry(env, '901', 'ready');
    assert.equal(ready.localPath, path.join(editing(), 'Big.pdf'));
    assert.deepEqual(readFileSync(ready.localPath), BIG);
    assert.deepEqual(readdirSync(editing()), ['Big.pdf']);
  });
});

describe('the start-up clean-up of copies noted at their download', () => {
  it('removes an untouched old copy and keeps one edited since, without unlocking it', async () => {
    const server = await startFakeServer({
      scenario: {
        apiKey: API_KEY,
        attachments: {
          911: { content: 'first draft\n', filename: 'edited.txt', contentType: 'text/plain' },
          912: { content: 'as sent\n', filename: 'untouched.txt', contentType: 'text/plain' },
        },
      },
    });
    let app;
    let home;
    try {
      const { prepared } = await keyedHome({ cleanupThresholdDays: 2 }, installRecorder);
      ({ home } = prepared);
      const { env } = prepared;
      const first = await startApp({
        home: prepared, keepHome: true,
        args: [editLink(server, { id: '911', ref: 'J-N' }), editLink(server, { id: '912', ref: 'J-N' })],
      });
      let entries;
      try {
        const edited = await waitForEntry(env, '911', 'ready');
        const untouched = await waitForEntry(env, '912', 'ready');
        entries = [edited, untouched];
        for (const e of entries) {
          assert.deepEqual([e.writtenSize, e.writtenMtime], [readFileSync(e.localPath).length, mtimeMs(e.localPath)]);
        }
      } finally {
        await first.stop();
      }

      // Days later: one copy was edited, and both check-outs are past the threshold. The
      // untouched copy's modification time lies far after its check-out, so only its note tells.
      writeFileSync(entries[0].localPath, 'first draft, with my edits\n');
      const old = new Date(Date.now() - 3 * DAY_MS).toISOString();
      const aged = entries.map((e) => ({ ...e, checkedOutAt: old }));
      writeJson(filesJson(env), { checkedOutFiles: aged });
      server.clearRequests();
      const logOffset = readLog(env).length;
      app = await startApp({ home: prepared, keepHome: true });
      const done = await waitUntil(() => readLog(env).slice(logOffset).includes('Startup cleanup complete'), 30000);
      assert.ok(done, readLog(env).slice(logOffset));

      assert.deepEqual(callsOf(server), ['PUT /api/attachment/912/helperunlock']);
      assert.deepEqual(savedList(env), [aged[0]]);
      assert.equal(existsSync(entries[1].localPath), false, 'the untouched copy is deleted');
      assert.equal(readFileSync(entries[0].localPath, 'utf8'), 'first draft, with my edits\n');
      const log = readLog(env).slice(logOffset);
      assert.match(log, /\[WARN\].* Kept edited\.txt: it has changes that were not sent back/);
      assert.match(log, /Cleaning up 1 stale file\(s\)/);
    } finally {
      await app?.stop();
      await server.close();
      if (home) removeHome(home);
    }
  });
});
