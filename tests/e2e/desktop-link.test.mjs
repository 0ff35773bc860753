// Edit links through the desktop's own opener: the program registers itself as the handler of its
// scheme at start, so `gio open` of a link starts it when no copy runs and hands the link to the
// running copy otherwise. A copy the desktop starts has no WebDriver session: what it did is read
// from files.json, helper.log, the stand-in's record of calls and the stand-in viewer's notes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, openSync, readFileSync, realpathSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeServer } from '../fake-server/server.mjs';
import { binary, removeHome } from './harness.mjs';
import {
  API_KEY, APP_ID, callsOf, copiesIn, editLink, entryOf, installRecorder, keyedHome, readLog, recordFolder, savedList,
  waitUntil,
} from './edit-road-support.mjs';

const DESKTOP_ID = `${APP_ID}.desktop`;

/** Opens `link` with `gio open` in the home's environment; resolves to the opener's exit code. */
function gioOpen(env, link, output) {
  const { SHELL_AUTOMATION, ...inherited } = process.env;
  const child = spawn('gio', ['open', link], {
    env: { ...inherited, ...env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    // The program started for the link inherits these; a pipe would stay open as long as it runs.
    stdio: ['ignore', output, output],
  });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code, signal) => resolve(signal ?? code));
  });
}

/** Ends the copies running in `home`, by their process ids, gently first. */
async function endCopies(home) {
  for (const pid of copiesIn(home)) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* ended meanwhile */ }
  }
  if (await waitUntil(() => copiesIn(home).length === 0, 5000)) return;
  for (const pid of copiesIn(home)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
  }
  await waitUntil(() => copiesIn(home).length === 0, 5000);
}

/** The entry once it is ready; a start by the desktop loads the whole interface first. */
async function readyEntry(env, attachmentId) {
  const found = await waitUntil(() => entryOf(env, attachmentId)?.status === 'ready', 60000, 200);
  assert.ok(found, `no ready entry for ${attachmentId}: ${JSON.stringify(savedList(env))}\n${readLog(env).slice(-3000)}`);
  return entryOf(env, attachmentId);
}

describe('edit links opened by the desktop', () => {
  const scenario = {
    apiKey: API_KEY,
    attachments: {
      701: { content: 'first notes\n', filename: 'first.txt', contentType: 'text/plain' },
      702: { content: 'second notes\n', filename: 'second.txt', contentType: 'text/plain' },
    },
  };
  let server;
  let home;
  let env;
  let opened;
  let output;

  before(async () => {
    server = await startFakeServer({ scenario });
    // Its first start, under WebDriver, stores the key and registers the handler.
    const keyed = await keyedHome({}, installRecorder);
    ({ home, env } = keyed.prepared);
    opened = keyed.extra;
    output = openSync(path.join(home, 'started-by-desktop.log'), 'a');
  });
  after(async () => {
    if (home) await endCopies(home);
    if (output !== undefined) closeSync(output);
    await server?.close();
    if (home) removeHome(home);
  });

  it('registers itself at start as the default handler of the scheme, beside the other defaults', () => {
    const entry = readFileSync(path.join(env.XDG_DATA_HOME, 'applications', DESKTOP_ID), 'utf8');
    assert.ok(entry.startsWith('[Desktop Entry]\n'), entry);
    assert.match(entry, /^Type=Application$/m);
    assert.match(entry, /^MimeType=x-scheme-handler\/tolvahelper;$/m);
    const exec = entry.match(/^Exec=(.*)$/m)?.[1];
    assert.equal(exec, `${realpathSync(binary)} %u`);
    const defaults = readFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8');
    assert.match(defaults, new RegExp(`^x-scheme-handler/tolvahelper=${DESKTOP_ID.replaceAll('.', '\\.')}$`, 'm'));
    assert.match(defaults, /^application\/pdf=e2e-viewer\.desktop$/m);
    assert.doesNotMatch(readLog(env), /Could not register/);
  });

  it('starts the program for a link when no copy runs, and the program checks the attachment out', async () => {
    assert.deepEqual(copiesIn(home), [], 'no copy runs before the link');
    server.clearRequests();
    const link = editLink(server, { id: '701', ref: 'J-D' });
    assert.equal(await gioOpen(env, link, output), 0);
    const first = await readyEntry(env, '701');
    assert.equal(first.localPath, path.join(recordFolder(home, 'J-D'), 'Editing', 'first.txt'));
    assert.equal(readFileSync(first.localPath, 'utf8'), 'first notes\n');
    assert.equal(first.srcHost, `127.0.0.1:${server.port}`);
    assert.ok(await waitUntil(() => opened().includes(first.localPath)), `the copy was not opened: ${opened()}`);
    assert.ok(callsOf(server).includes('GET /api/attachment/701/edit'), callsOf(server).join('\n'));
    assert.ok(readLog(env).includes(`Deep link received: ${link}`), readLog(env).slice(-3000));
    assert.equal(copiesIn(home).length, 1, 'one copy runs');
  });

  it('hands a second link to the running copy, and no other copy stays', async () => {
    const [running] = copiesIn(home);
    assert.ok(running, 'the program is not running');
    const link = editLink(server, { id: '702', ref: 'J-D' });
    assert.equal(await gioOpen(env, link, output), 0);
    const second = await readyEntry(env, '702');
    assert.equal(readFileSync(second.localPath, 'utf8'), 'second notes\n');
    assert.ok(await waitUntil(() => opened().includes(second.localPath)), `not opened: ${opened()}`);
    assert.match(readLog(env), /Second instance launched, focusing existing window/);
    // The later copy hands over and ends by itself.
    assert.ok(await waitUntil(() => copiesIn(home).length === 1), `copies: ${copiesIn(home)}`);
    assert.deepEqual(copiesIn(home), [running]);
  });
});
