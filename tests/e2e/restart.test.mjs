// Process control: a restart starts a new copy of the installed executable and ends this one.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { binary, bound, inPage, startApp } from './harness.mjs';

// Processes of the program running with `home` as their HOME.
function copiesIn(home) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== path.resolve(binary)) continue;
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) found.push(Number(pid));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

describe('process control', () => {
  it('restarts into a new copy with the same arguments', async () => {
    const app = await startApp({ keepHome: true, args: ['--from-e2e'] });
    const logFile = path.join(app.env.XDG_STATE_HOME, 'com.brenmark.tolva-helper', 'helper.log');
    const [first] = copiesIn(app.home);
    assert.ok(first, 'the program is not running');
    // The WebDriver session ends with the old copy, so this call may fail or never answer.
    await Promise.race([
      inPage(app.driver, `await window.__SHELL__.invoke('process:restart', {}); return 'still here';`).catch(() => null),
      new Promise((r) => setTimeout(r, bound(3000))),
    ]);
    const started = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8').match(/Tolva Helper started/g) ?? [] : []);
    const deadline = Date.now() + bound(20000);
    while (started().length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
    const copies = copiesIn(app.home);
    const commandLines = copies.map((pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean));
    for (const pid of copies) process.kill(pid, 'SIGKILL');
    await app.stop();
    assert.equal(started().length, 2, 'the new copy did not start');
    assert.ok(!copies.includes(first), 'the old copy kept running');
    assert.equal(copies.length, 1);
    assert.deepEqual(commandLines[0].slice(1), ['--from-e2e']);
  });
});
