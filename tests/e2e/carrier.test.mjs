// Large bodies on the edit road, with the shell's web-process extension and without it: a
// check-out and a Send back of a few megabytes arrive byte for byte either way; the program's own
// build carries them past the scheme, and a copy of the program that finds no extension says so
// once in its log and keeps to the scheme.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeServer } from '../fake-server/server.mjs';
import { binary, startApp } from './harness.mjs';
import {
  API_KEY, copiesIn, inStores, installRecorder, keyedHome, readLog, savedList, waitForListener, waitUntil,
} from './edit-road-support.mjs';

const WITHOUT_CARRIER = 'Large bodies take the program\'s scheme, without the carrier: ';

// The program and every process under it.
function processTree(root) {
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const task of readdirSync(`/proc/${tree[i]}/task`)) {
      try {
        const children = readFileSync(`/proc/${tree[i]}/task/${task}/children`, 'utf8').trim();
        if (children) tree.push(...children.split(/\s+/).map(Number));
      } catch {
        // ended meanwhile
      }
    }
  }
  return tree;
}

// How many of the program's processes have the extension loaded.
function carrierLoadedIn(program) {
  return processTree(program).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libshell-carrier.so');
    } catch {
      return false;
    }
  }).length;
}

function roadCase(title, prepareBinary, check) {
  describe(title, () => {
    const downloaded = randomBytes(6 * 1024 * 1024 + 11);
    const edited = randomBytes(5 * 1024 * 1024 + 7);
    const scenario = {
      apiKey: API_KEY,
      attachments: { 701: { bytes: downloaded, filename: 'Plan.pdf', contentType: 'application/pdf' } },
      archives: { 'jobs/C-1': { files: [{ name: 'notes.txt', content: 'notes\n' }] } },
    };
    let server;
    let app;
    let env;
    let program;
    let folder;

    before(async () => {
      folder = mkdtempSync(path.join(tmpdir(), 'tolva-carrier-'));
      server = await startFakeServer({ scenario });
      const keyed = await keyedHome({}, installRecorder);
      ({ env } = keyed.prepared);
      const executable = prepareBinary(folder);
      const logOffset = readLog(env).length;
      app = await startApp({ home: keyed.prepared, binary: executable });
      await waitForListener(app, logOffset);
      [program] = copiesIn(keyed.prepared.home, executable);
    });
    after(async () => {
      await app?.stop();
      await server?.close();
      rmSync(folder, { recursive: true, force: true });
    });

    it('checks a file of a few megabytes out and sends the edited bytes back, byte for byte', async () => {
      const request = { host: `127.0.0.1:${server.port}`, coll: 'jobs', ref: 'C-1', id: '701', mode: 'attachment' };
      await inStores(app.driver, 'await files.handleEditRequest(args[0]); return true;', request);
      const entry = await inStores(app.driver, `
        const entry = files.files.find((e) => e.attachmentId === args[0] && e.isPrimary);
        return entry ? { id: entry.id, status: entry.status, localPath: entry.localPath } : null;`, '701');
      assert.equal(entry?.status, 'ready', JSON.stringify(savedList(env)));
      assert.ok(readFileSync(entry.localPath).equals(downloaded), 'the copy holds the downloaded bytes');

      writeFileSync(entry.localPath, edited);
      server.clearRequests();
      await inStores(app.driver, 'await files.sendBack(args[0]); return true;', entry.id);
      assert.ok(await waitUntil(() => savedList(env)?.length === 0), JSON.stringify(savedList(env)));
      const [upload] = server.requests();
      assert.equal(`${upload.method} ${upload.path} ${upload.status}`, 'PUT /api/attachment/701/replace 204');
      assert.equal(upload.multipartError, undefined);
      assert.equal(upload.uploads.length, 1);
      assert.ok(upload.uploads[0].bytes.equals(edited), 'the server received the edited bytes');
    });

    it(check.title, () => check.run({ env, program }));
  });
}

roadCase('large bodies through the carrier', () => binary, {
  title: 'has the extension loaded in its web process and logs no fallback',
  run: ({ env, program }) => {
    assert.ok(carrierLoadedIn(program) >= 1, 'a web process of the program has the extension loaded');
    assert.doesNotMatch(readLog(env), new RegExp(WITHOUT_CARRIER.replace(/[()]/g, '\\$&')));
  },
});

roadCase('large bodies without the extension', (folder) => {
  const copy = path.join(folder, 'tolva-helper');
  copyFileSync(binary, copy);
  return copy;
}, {
  title: 'says once in its log that large bodies take the scheme, and why',
  run: ({ env, program }) => {
    assert.equal(carrierLoadedIn(program), 0);
    const missing = path.join(path.dirname(readFileSync(`/proc/${program}/cmdline`, 'utf8').split('\0')[0]),
      'web-extensions', 'libshell-carrier.so');
    const lines = readLog(env).split('\n').filter((line) => line.includes(WITHOUT_CARRIER));
    assert.equal(lines.length, 1, readLog(env).slice(-2000));
    assert.match(lines[0], /WARN/);
    assert.ok(lines[0].endsWith(`the web-process extension ${missing} is missing`), lines[0]);
  },
});
