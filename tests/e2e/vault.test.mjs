// The API key in the encrypted vault through the real window: the files it leaves, a restart that
// finds the key again, and the settings file store `app` writes on a first start.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { bound, makeHome, repoRoot, startApp } from './harness.mjs';
import { readApiKey as readKey, storeApiKey as storeKey } from './vault-support.mjs';

const config = JSON.parse(readFileSync(path.join(repoRoot, 'app-config', 'config.json'), 'utf8'));
const dataDir = (env) => path.join(env.XDG_DATA_HOME, 'com.brenmark.tolva-helper');


async function waitForFile(file, timeoutMs = 10000) {
  const deadline = Date.now() + bound(timeoutMs);
  while (!existsSync(file) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  return existsSync(file);
}

describe('the API key in the vault', () => {
  it('writes owner-only vault files, finds the key after a restart and keeps settings lean', async () => {
    const prepared = makeHome();
    const data = dataDir(prepared.env);
    const snapshot = path.join(data, 'vault.hold');
    const salt = path.join(data, 'salt.txt');

    const first = await startApp({ home: prepared, keepHome: true });
    try {
      assert.ok(await waitForFile(path.join(data, 'settings.json')), 'settings.json is written on a first start');
      assert.deepEqual(await storeKey(first.driver, snapshot, 'tk_live_0123456789abcdef'), { ok: true, value: true });
    } finally {
      await first.stop();
    }

    assert.equal(statSync(salt).size, 32);
    const head = readFileSync(snapshot);
    assert.deepEqual([...head.subarray(0, 7)], [...Buffer.from('PARTI'), 3, 0]);
    assert.equal(head.subarray(7, 7 + 'age-encryption.org/v1'.length).toString(), 'age-encryption.org/v1');
    for (const file of [salt, snapshot]) assert.equal(statSync(file).mode & 0o777, 0o600, file);
    assert.equal(head.includes(Buffer.from('tk_live_0123456789abcdef')), false, 'the key is not in the clear');

    const settings = JSON.parse(readFileSync(path.join(data, 'settings.json'), 'utf8'));
    const appKeys = ['serverMode', 'customApiHost', 'localFileDir', 'cleanupThresholdDays', 'themePreference'];
    assert.deepEqual(appKeys.filter((key) => key in settings), ['localFileDir']);
    assert.equal(settings.localFileDir, path.join(prepared.home, 'Documents', 'Tolva Helper'));

    const second = await startApp({ home: prepared });
    try {
      assert.deepEqual(await readKey(second.driver, snapshot), { ok: true, value: 'tk_live_0123456789abcdef' });
      const log = readFileSync(path.join(prepared.env.XDG_STATE_HOME, 'com.brenmark.tolva-helper', 'helper.log'), 'utf8');
      assert.equal(log.includes('tk_live_0123456789abcdef'), false, 'the key never reaches the log');
    } finally {
      await second.stop();
    }
  });

  it('shows the product, version, server and platform on the About page', async () => {
    const app = await startApp();
    try {
      await app.driver.executeScript("window.history.pushState({}, '', '/about'); window.dispatchEvent(new PopStateEvent('popstate'));");
      const main = await app.driver.wait(until.elementLocated(By.css('main')), bound(30000));
      await app.driver.wait(async () => (await main.getText()).includes('Version 2.0.0'), bound(10000));
      const text = await main.getText();
      for (const expected of ['Tolva Helper', 'Version 2.0.0', config.installation.liveHost, 'Linux']) {
        assert.ok(text.includes(expected), `About page lacks ${expected}:\n${text}`);
      }
    } finally {
      await app.stop();
    }
  });
});
