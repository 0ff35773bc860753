// What a newcomer meets before the program starts: the Node.js check of the dependency script.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { repoRoot } from './harness.mjs';

const checkNode = path.join(repoRoot, 'scripts', 'check-node');
const folders = [];
after(() => folders.forEach((folder) => rmSync(folder, { recursive: true, force: true })));

/** A PATH of stand-ins only: `node` answering `version`, and `npm` unless left out. */
function fakePath({ version, npm = true }) {
  const folder = mkdtempSync(path.join(tmpdir(), 'check-node-'));
  folders.push(folder);
  const put = (name, body) => {
    writeFileSync(path.join(folder, name), `#!/bin/bash\n${body}\n`);
    chmodSync(path.join(folder, name), 0o755);
  };
  if (version) put('node', `echo ${version}`);
  if (npm) put('npm', 'exit 0');
  return folder;
}

function check(fake, offered) {
  const args = offered === undefined ? [checkNode] : [checkNode, offered];
  const run = spawnSync('/bin/bash', args, { env: { PATH: fakePath(fake) }, encoding: 'utf8' });
  return { code: run.status, said: run.stderr };
}

const NEEDED = 'install-deps: the web build needs Node.js 20.19 or newer (20.19+, 22.13+, or 24 and later) with npm';

describe('the Node.js check', () => {
  const installed = [
    ['v18.20.4', 1], ['v20.18.1', 1], ['v20.19.0', 0], ['v20.20.2', 0], ['v21.7.3', 1],
    ['v22.12.0', 1], ['v22.13.0', 0], ['v23.11.0', 1], ['v24.0.0', 0], ['v26.1.0', 0],
  ];
  for (const [version, code] of installed) {
    it(`${code ? 'stops on' : 'passes'} an installed Node.js ${version}`, () => {
      const run = check({ version });
      assert.equal(run.code, code, run.said);
      if (code) {
        assert.ok(run.said.startsWith(`${NEEDED}; found ${version}.\n`), run.said);
        assert.match(run.said, /Debian 12's own nodejs is 18, too old\. Install a newer Node\.js/);
      } else {
        assert.equal(run.said, '');
      }
    });
  }

  it('stops on a fitting Node.js without npm', () => {
    const run = check({ version: 'v22.14.0', npm: false });
    assert.equal(run.code, 1);
    assert.ok(run.said.startsWith(`${NEEDED}; found v22.14.0 without npm.\n`), run.said);
  });

  // Without a Node.js, the version the package sources offer decides whether to install theirs.
  const offered = [
    ['18.19.0+dfsg-6~deb12u2', 1], ['', 1], ['20.19.2+dfsg-1', 0], ['1:22.13.1-1', 0], ['22.12.0~dfsg-1', 1],
  ];
  for (const [version, code] of offered) {
    it(`${code ? 'stops' : 'goes on'} without a Node.js when the sources offer ${version || 'none'}`, () => {
      const run = check({ version: null }, version);
      assert.equal(run.code, code, run.said);
      if (code) {
        assert.ok(run.said.startsWith(`${NEEDED}; none is installed, and the package sources offer ${version || 'none'}.\n`), run.said);
      }
    });
  }
});
