// Start-up paths of the bare process: fatal set-up failures and closed standard streams.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { binary, bound, endProcessGroup, makeHome, removeHome, waitUntil } from './harness.mjs';

const logFile = (env) => path.join(env.XDG_STATE_HOME, 'com.brenmark.tolva-helper', 'helper.log');

describe('start-up', () => {
  it('ends with exit code 101 when the log folder cannot be created', () => {
    const { home, env } = makeHome();
    const blocker = path.join(home, 'not-a-folder');
    writeFileSync(blocker, '');
    const result = spawnSync(binary, [], {
      env: { ...process.env, ...env, XDG_STATE_HOME: blocker },
      encoding: 'utf8',
      timeout: bound(30000),
    });
    removeHome(home);
    assert.equal(result.status, 101, result.stderr);
    assert.match(result.stderr, /failed to create log folder .*not-a-folder\/com\.brenmark\.tolva-helper/);
  });

  const launches = {
    closed: (env) => spawn('bash', ['-c', 'exec 1>&-; exec "$0"', binary], { env, stdio: ['ignore', 'inherit', 'pipe'], detached: true }),
    'a closed pipe': (env) => spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true }),
  };
  for (const [name, launch] of Object.entries(launches)) {
    it(`runs and logs to its file with standard output ${name}`, async () => {
      const { home, env } = makeHome();
      const child = launch({ ...process.env, ...env });
      if (child.stdout) child.stdout.destroy();
      let errors = '';
      child.stderr.on('data', (chunk) => { errors += chunk; });
      const started = await waitUntil(
        () => existsSync(logFile(env)) && readFileSync(logFile(env), 'utf8').includes('Tolva Helper started'),
        30000,
      );
      const stillRunning = child.exitCode === null;
      const log = existsSync(logFile(env)) ? readFileSync(logFile(env), 'utf8') : '(no log file)';
      await endProcessGroup(child.pid, 0);
      errors += `\nhelper.log:\n${log}`;
      removeHome(home);
      assert.ok(started, `no start-up record in helper.log; standard error:\n${errors}`);
      assert.ok(stillRunning, `the program ended with ${child.exitCode}: ${errors}`);
    });
  }
});
