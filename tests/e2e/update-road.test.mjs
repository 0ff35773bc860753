// The update road: an installed copy asks the release server on the loopback, offers the newer
// version, and on "Install" downloads the package, checks its minisign signature, replaces its
// prefix and starts the new copy with the same arguments. Every other answer of the server, of
// the user or of the signature leaves the installed copy as it was.
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pressKeys, waitForWindow } from './harness.mjs';
import {
  appMessages, copiesIn, ENDPOINT_PATH, installPrefix, launch, makeHome, makeKeyPair, makePackage,
  manifestFor, releaseNote, removeScratch, scratch, signature, startReleaseServer, starts, updateFixture, waitUntil,
} from './update-support.mjs';

const OFFER_TITLE = 'Update available';
const LINKS_TAKEN = 'Deep link listener started';
// The offer's keyboard: Return presses the default "Install", Tab moves on to "Later".
const INSTALL_KEYS = ['Return'];
const LATER_KEYS = ['Tab', 'space'];
// A start under load takes a while; a test waits for the records, never for a fixed time.
const SLOW = 60000;

let fixture;
let server;
// The prefix the successor package is made for (its desktop entry names it).
let roadPrefix;
let successor;
let signed;
let signedByStranger;

before(async () => {
  fixture = updateFixture();
  server = await startReleaseServer(fixture);
  roadPrefix = await installPrefix(fixture.executable, 'install');
  const folder = scratch('package');
  const archive = await makePackage(fixture.executable, folder, '2.1.0', roadPrefix);
  const stranger = await makeKeyPair(folder, 'stranger');
  successor = server.publish(path.basename(archive), archive);
  signed = await signature(archive, fixture.secretKey);
  signedByStranger = await signature(archive, stranger.sec);
});

after(async () => {
  await server?.close();
  removeScratch();
});

/** Starts a copy installed into a prefix of its own; `stop` ends it and the copy it restarted into. */
async function startInstalled(name, args = [], prefix = undefined) {
  server.requests.length = 0;
  prefix ??= await installPrefix(fixture.executable, name);
  const { home, env } = makeHome();
  const app = launch(prefix, home, env, args);
  return { prefix, home, env, ...app, messages: () => appMessages(env) };
}

const logged = (app, text) => waitUntil(() => app.messages().includes(text), SLOW);
const executable = (prefix) => path.join(prefix, 'bin', 'tolva-helper');
// The update works in a folder beside the prefix and leaves nothing there.
const besidePrefix = (prefix) => readdirSync(path.dirname(prefix));
// The first record of the check: the offer, "Helper is up to date" or the check's failure.
const CHECK_RECORD = /^(Update available: |Helper is up to date$|Update check failed: )/;
// Every record of the update flow.
const FLOW_RECORD = /^(Update |Helper is up to date$|User declined update$|Downloading and installing update)/;
const flowRecords = (messages) => messages.filter((message) => FLOW_RECORD.test(message));

async function offerOf(app, version) {
  const first = await waitUntil(() => app.messages().find((message) => CHECK_RECORD.test(message)), SLOW);
  assert.equal(first, `Update available: 2.0.0 \u2192 ${version}`, app.messages().join('\n'));
  return waitForWindow(OFFER_TITLE, SLOW);
}

describe('update road', () => {
  it('installs 2.1.0 on "Install" and restarts the new copy with the same arguments', async () => {
    server.manifest = { status: 200, json: manifestFor('2.1.0', { url: successor, signature: signed }) };
    const app = await startInstalled('install', ['--from-e2e', 'second argument'], roadPrefix);
    try {
      const oldInode = statSync(executable(app.prefix)).ino;
      const dialog = await offerOf(app, '2.1.0');
      const [first] = copiesIn(app.prefix, app.home);
      assert.ok(first, 'the installed copy is not running');
      // The new copy checks again at its start; by then the endpoint has nothing newer.
      server.manifest = { status: 204 };
      await pressKeys(dialog, ...INSTALL_KEYS);

      assert.ok(await waitUntil(() => starts(app.env) === 2, SLOW), 'the new copy did not start');
      assert.ok(await logged(app, 'Helper is up to date'), app.messages().join('\n'));
      const copies = copiesIn(app.prefix, app.home);
      assert.deepEqual(copies.map((copy) => copy.args), [['--from-e2e', 'second argument']]);
      assert.notEqual(copies[0].pid, first.pid, 'the old copy kept running');
      assert.equal(copies[0].inode, statSync(executable(app.prefix)).ino, 'the running copy is not the installed file');
      assert.notEqual(copies[0].inode, oldInode);
      assert.equal(releaseNote(app.prefix), '2.1.0');
      assert.deepEqual(besidePrefix(app.prefix), ['prefix']);
      assert.ok(statSync(path.join(app.prefix, 'share', 'applications')).isDirectory());
      assert.deepEqual(
        flowRecords(app.messages()),
        [
          'Update available: 2.0.0 \u2192 2.1.0',
          'Downloading and installing update\u2026',
          'Update installed, relaunching',
          'Helper is up to date',
        ],
      );
      const asked = server.requests.filter((request) => request.path === new URL(successor).pathname);
      assert.deepEqual(asked.map((request) => request.accept), ['application/octet-stream']);
      const checks = server.requests.filter((request) => request.path === ENDPOINT_PATH);
      assert.ok(checks.length >= 2 && checks.every((request) => request.accept === 'application/json'));
    } finally {
      await app.stop();
    }
  });

  it('logs "User declined update" on "Later", keeps its prefix and goes on', async () => {
    server.manifest = { status: 200, json: manifestFor('2.1.0', { url: successor, signature: signed }) };
    const app = await startInstalled('later');
    try {
      const dialog = await offerOf(app, '2.1.0');
      await pressKeys(dialog, ...LATER_KEYS);
      assert.ok(await logged(app, LINKS_TAKEN), app.messages().join('\n'));
      const messages = app.messages();
      assert.deepEqual(flowRecords(messages.slice(0, messages.indexOf(LINKS_TAKEN))), [
        'Update available: 2.0.0 \u2192 2.1.0',
        'User declined update',
      ]);
      assert.equal(releaseNote(app.prefix), null);
      assert.equal(copiesIn(app.prefix, app.home).length, 1);
    } finally {
      await app.stop();
    }
  });

  // Each offer is signed; what it offers is not the program it names.
  const refused = [
    ['the package is signed by another key', () => manifestFor('2.1.0', { url: successor, signature: signedByStranger }),
      '2.1.0', /^Update install failed: the signature was made by another key \(key id \w+, expected \w+\)$/],
    ['a package of 2.1.0 is offered as 9.9.9', () => manifestFor('9.9.9', { url: successor, signature: signed }),
      '9.9.9', /^Update install failed: the update package is version 2\.1\.0, not the offered 9\.9\.9$/],
  ];
  for (const [name, manifest, version, failureText] of refused) {
    it(`keeps the old prefix when ${name}`, async () => {
      server.manifest = { status: 200, json: manifest() };
      const app = await startInstalled('refused');
      try {
        const before = statSync(executable(app.prefix)).ino;
        const dialog = await offerOf(app, version);
        await pressKeys(dialog, ...INSTALL_KEYS);
        const failed = () => app.messages().find((message) => message.startsWith('Update install failed: '));
        assert.ok(await waitUntil(failed, SLOW), app.messages().join('\n'));
        assert.ok(await logged(app, LINKS_TAKEN));
        assert.equal(releaseNote(app.prefix), null);
        assert.equal(statSync(executable(app.prefix)).ino, before);
        assert.deepEqual(besidePrefix(app.prefix), ['prefix']);
        assert.equal(starts(app.env), 1);
        assert.equal(copiesIn(app.prefix, app.home).length, 1);
        const [offer, installing, failure, ...rest] = flowRecords(app.messages());
        assert.deepEqual([offer, installing, rest], [`Update available: 2.0.0 \u2192 ${version}`, 'Downloading and installing update\u2026', []]);
        assert.match(failure, failureText);
      } finally {
        await app.stop();
      }
    });
  }
});

describe('update check at start', () => {
  it('is skipped when the program starts with an edit link', async () => {
    server.manifest = { status: 200, json: manifestFor('2.1.0', { url: successor, signature: signed }) };
    const app = await startInstalled('link', ['tolvahelper://edit?id=7&host=127.0.0.1:9']);
    try {
      // Without an API key the link ends at its error dialog.
      await pressKeys(await waitForWindow('Error', SLOW), 'Return');
      assert.ok(await logged(app, LINKS_TAKEN), app.messages().join('\n'));
      assert.ok(app.messages().includes('Skipping update check \u2014 handling cold-start deep link'));
      assert.ok(!app.messages().some((message) => message.startsWith('Update available')));
      assert.deepEqual(server.requests, []);
    } finally {
      await app.stop();
    }
  });
});

describe('update check answers', () => {
  const offered = (version) => ({ status: 200, json: manifestFor(version, { url: successor, signature: signed }) });
  const cases = [
    ['204 No Content', () => ({ status: 204 }), 'Helper is up to date'],
    ['500', () => ({ status: 500, json: { error: 'down' } }), 'Update check failed: Could not fetch a valid release JSON from the remote'],
    ['the running version', () => offered('2.0.0'), 'Helper is up to date'],
    ['2.0.0-rc.1, below the running version', () => offered('2.0.0-rc.1'), 'Helper is up to date'],
    [
      'a package for another platform only',
      () => ({ status: 200, json: manifestFor('2.0.0', { url: successor, signature: signed }, 'darwin-aarch64') }),
      'Update check failed: the updater response has no package for this platform (tried linux-x86_64-app, linux-x86_64)',
    ],
    ['v2.1.0', () => offered('v2.1.0'), 'Update available: 2.0.0 \u2192 2.1.0'],
    ['2.0.1-beta.1', () => offered('2.0.1-beta.1'), 'Update available: 2.0.0 \u2192 2.0.1-beta.1'],
  ];
  for (const [name, manifest, expected] of cases) {
    it(`for ${name}: "${expected}"`, async () => {
      server.manifest = manifest();
      const app = await startInstalled('answer');
      try {
        const offer = /^Update available: 2\.0\.0 \u2192 (.*)$/.exec(expected);
        if (offer) await pressKeys(await offerOf(app, offer[1]), ...LATER_KEYS);
        assert.ok(await logged(app, LINKS_TAKEN), app.messages().join('\n'));
        const messages = app.messages();
        const check = flowRecords(messages.slice(0, messages.indexOf(LINKS_TAKEN)));
        assert.deepEqual(check, offer ? [expected, 'User declined update'] : [expected]);
      } finally {
        await app.stop();
      }
    });
  }
});
