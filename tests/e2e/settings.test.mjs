// The Settings page through the real window, driven like a person: the API key, the connection
// test against the stand-in web service, the clean-up field, the custom host's write-through, and a
// restart that finds the key again without touching the other settings.
import assert from 'node:assert/strict';
import { readFileSync, watch } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { startFakeServer } from '../fake-server/server.mjs';
import { bound, makeHome, repoRoot, sleep, startApp } from './harness.mjs';
import { readApiKey as readKeyFromVault } from './vault-support.mjs';

const config = JSON.parse(readFileSync(path.join(repoRoot, 'app-config', 'config.json'), 'utf8'));
const APP_KEYS = ['serverMode', 'customApiHost', 'localFileDir', 'cleanupThresholdDays', 'themePreference'];
const NOTICES = {
  ok: { text: 'Connection successful!', colour: 'success' },
  auth: { text: 'Authentication failed — check your API key.', colour: 'error' },
  unreachable: { text: 'Server unreachable — check the Tolva server address.', colour: 'error' },
};
// The vault opens through its key derivations before the key shows; slow on a busy machine.
const WAIT_MS = bound(30000);

const dataDir = (env) => path.join(env.XDG_DATA_HOME, 'com.brenmark.tolva-helper');
const settingsFile = (env) => path.join(dataDir(env), 'settings.json');

// A file caught half-written reads as nothing, and is read again on the next poll.
function readSettings(env) {
  try {
    return JSON.parse(readFileSync(settingsFile(env), 'utf8'));
  } catch {
    return null;
  }
}

async function waitForSettings(env, accept, what) {
  const deadline = Date.now() + WAIT_MS;
  let last = null;
  while (Date.now() < deadline) {
    last = readSettings(env);
    if (last && accept(last)) return last;
    await sleep(50);
  }
  assert.fail(`settings.json never had ${what}; last seen: ${JSON.stringify(last)}`);
}

/** A loopback port nobody listens on: connections to it are refused. */
function refusedPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A listener on another loopback address, off the host allow-list, that notes every connection. */
async function offListListener() {
  const connections = [];
  const server = net.createServer((socket) => {
    connections.push(Date.now());
    socket.destroy();
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.2', resolve);
  });
  return {
    port: server.address().port,
    connections,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}


// --- the page, as a person uses it ---

const byTestId = (id) => By.css(`[data-testid="${id}"]`);

async function find(driver, locator) {
  const element = await driver.wait(until.elementLocated(locator), WAIT_MS);
  await driver.wait(until.elementIsVisible(element), WAIT_MS);
  return element;
}

async function openSettings(driver) {
  const link = await find(driver, By.css('.v-navigation-drawer a[href="/settings"]'));
  await link.click();
  await find(driver, byTestId('settings-connection'));
}

async function addApiKey(driver, typed) {
  await (await find(driver, byTestId('api-key-add'))).click();
  const input = await find(driver, By.css('[data-testid="api-key-input"] input'));
  await input.sendKeys(typed);
  const save = await find(driver, byTestId('api-key-save'));
  await driver.wait(until.elementIsEnabled(save), WAIT_MS);
  await save.click();
  return find(driver, byTestId('api-key-masked'));
}

/** Empties a field and types `text` into it, key by key, leaving the focus in it. */
async function retype(input, text) {
  await input.click();
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text !== '') await input.sendKeys(text);
}

// Leaving a field the way a person does: clicking somewhere else on the page.
async function leaveField(driver) {
  await (await find(driver, By.css('main h1'))).click();
}

async function chooseServer(driver, title) {
  const toggle = await find(driver, byTestId('server-mode'));
  await toggle.findElement(By.xpath(`.//button[normalize-space(.)='${title}']`)).click();
}

async function setCustomHost(driver, host) {
  await chooseServer(driver, 'Custom host');
  await retype(await find(driver, By.css('[data-testid="custom-host"] input')), host);
  await leaveField(driver);
}

/** Clears any earlier notice, runs "Test Connection" and answers the notice's text and colour. */
async function testConnection(driver) {
  const earlier = await driver.findElements(By.css('[data-testid="connection-result"] .v-alert__close button'));
  for (const close of earlier) await close.click();
  await driver.wait(async () => (await driver.findElements(byTestId('connection-result'))).length === 0, WAIT_MS);
  const button = await find(driver, byTestId('connection-test'));
  await driver.wait(until.elementIsEnabled(button), WAIT_MS);
  await button.click();
  const notice = await find(driver, byTestId('connection-result'));
  // The web driver reads the text of this element as empty, although it is shown.
  const content = await notice.findElement(By.css('.v-alert__content'));
  assert.ok(await content.isDisplayed(), 'the notice is shown');
  const classes = await notice.getAttribute('class');
  return {
    text: (await content.getAttribute('textContent')).trim(),
    colour: ['success', 'error'].find((colour) => classes.includes(`text-${colour}`)) ?? classes,
  };
}

describe('the Settings page', () => {
  const KEY = 'tk_live_0123456789abcdef';
  let app;
  let server;

  before(async () => {
    server = await startFakeServer({ scenario: { apiKey: KEY } });
    app = await startApp();
    await waitForSettings(app.env, (s) => typeof s.localFileDir === 'string', 'localFileDir');
    await openSettings(app.driver);
  });
  after(async () => {
    await app?.stop();
    await server?.close();
  });

  it('saves a key typed between blanks without them, shows it masked and tests the connection with it', async () => {
    const masked = await addApiKey(app.driver, `   ${KEY}  `);
    assert.equal(await masked.getText(), 'tk_l...cdef');
    assert.equal((await app.driver.findElements(byTestId('api-key-not-set'))).length, 0);
    assert.deepEqual(await readKeyFromVault(app.driver, path.join(dataDir(app.env), 'vault.hold')),
      { ok: true, value: KEY });

    await setCustomHost(app.driver, `127.0.0.1:${server.port}`);
    await waitForSettings(app.env, (s) => s.serverMode === 'custom' && s.customApiHost === `127.0.0.1:${server.port}`,
      'the stand-in as the custom host');

    server.clearRequests();
    assert.deepEqual(await testConnection(app.driver), NOTICES.ok);
    const pings = server.requests();
    assert.equal(pings.length, 1);
    assert.equal(pings[0].method, 'GET');
    assert.equal(pings[0].path, '/api/helper/ping');
    assert.equal(pings[0].headers.authorization, `Bearer ${KEY}`);
    assert.equal(pings[0].headers['x-tolva-app-id'], 'tolva-helper');
    assert.equal(pings[0].headers['x-tolva-app-version'], config.version);

    server.setScenario({ apiKey: 'tk_live_someone_else_entirely' });
    assert.deepEqual(await testConnection(app.driver), NOTICES.auth);
    server.setScenario({ apiKey: KEY, overrides: { 'GET /api/helper/ping': 403 } });
    assert.deepEqual(await testConnection(app.driver), NOTICES.auth);
    server.setScenario({ apiKey: KEY, overrides: { 'GET /api/helper/ping': 404 } });
    assert.deepEqual(await testConnection(app.driver), NOTICES.unreachable, 'any other status is unreachable');
    server.setScenario({ apiKey: KEY });

    await setCustomHost(app.driver, `127.0.0.1:${await refusedPort()}`);
    assert.deepEqual(await testConnection(app.driver), NOTICES.unreachable, 'a refused port');
  });

  it('sends nothing to a custom host off the allow-list and says the server is unreachable', async () => {
    const listener = await offListListener();
    try {
      const hosts = [`127.0.0.2:${listener.port}`, `http://127.0.0.2:${listener.port}`];
      for (const host of hosts) {
        server.clearRequests();
        await setCustomHost(app.driver, host);
        await waitForSettings(app.env, (s) => s.customApiHost === host, host);
        assert.deepEqual(await testConnection(app.driver), NOTICES.unreachable, host);
        assert.deepEqual(server.requests(), [], host);
      }
      // A refused request would be noted by now; give a late one a moment to show anyway.
      await sleep(300);
      assert.deepEqual(listener.connections, [], 'a host off the allow-list was reached');
    } finally {
      await listener.close();
    }
  });

  it('pulls the clean-up age into 1 to 30 on leaving the field, and stores null when it is emptied', async () => {
    const input = await find(app.driver, By.css('[data-testid="cleanup-threshold"] input'));
    const cases = [
      ['45', 30, '30'],
      ['0', 1, '1'],
      ['12', 12, '12'],
      ['', null, ''],
    ];
    for (const [typed, stored, shown] of cases) {
      await retype(input, typed);
      await leaveField(app.driver);
      const settings = await waitForSettings(app.env,
        (s) => 'cleanupThresholdDays' in s && s.cleanupThresholdDays === stored, `cleanupThresholdDays ${stored}`);
      assert.equal(settings.cleanupThresholdDays, stored, `typed ${JSON.stringify(typed)}`);
      assert.equal(await input.getAttribute('value'), shown, `typed ${JSON.stringify(typed)}`);
    }
  });

  it('writes settings.json once for each character typed into the custom host field', async () => {
    await chooseServer(app.driver, 'Custom host');
    const input = await find(app.driver, By.css('[data-testid="custom-host"] input'));
    await retype(input, '');
    await waitForSettings(app.env, (s) => s.customApiHost === '', 'an empty custom host');
    await sleep(500);

    // Watched through its folder, so that a write that replaces the file is seen as well as one in
    // place. One write may show as a few events close together; a second write (say, a delayed
    // save after the explicit one) comes at least 100 ms later.
    const changes = [];
    const watcher = watch(dataDir(app.env), (event, name) => {
      if (name === 'settings.json') changes.push(Date.now());
    });
    try {
      let typed = '';
      for (const character of 'a:1') {
        typed += character;
        await input.sendKeys(character);
        await waitForSettings(app.env, (s) => s.customApiHost === typed, `custom host ${typed}`);
        await sleep(400);
      }
    } finally {
      watcher.close();
    }
    const writes = changes.filter((at, i) => i === 0 || at - changes[i - 1] > 50).length;
    assert.equal(writes, 3, `change events at ${changes.map((at) => at - changes[0]).join(', ')} ms`);
    await leaveField(app.driver);
  });
});

describe('the Settings page after a restart', () => {
  it('shows the saved key masked again and leaves the other settings unwritten', async () => {
    const prepared = makeHome();
    const first = await startApp({ home: prepared, keepHome: true });
    try {
      await waitForSettings(prepared.env, (s) => typeof s.localFileDir === 'string', 'localFileDir');
      await openSettings(first.driver);
      await find(first.driver, byTestId('api-key-not-set'));
      assert.equal(await (await find(first.driver, byTestId('connection-test'))).isEnabled(), false,
        'Test Connection without a key');
      assert.equal(await (await addApiKey(first.driver, 'tk_test_9876543210')).getText(), 'tk_t...3210');
    } finally {
      await first.stop();
    }

    const second = await startApp({ home: prepared });
    try {
      await openSettings(second.driver);
      assert.equal(await (await find(second.driver, byTestId('api-key-masked'))).getText(), 'tk_t...3210');
      assert.equal((await second.driver.findElements(byTestId('api-key-not-set'))).length, 0);
      assert.equal(await (await find(second.driver, byTestId('connection-test'))).isEnabled(), true);
      const settings = readSettings(prepared.env);
      assert.deepEqual(APP_KEYS.filter((key) => key in settings), ['localFileDir']);
      assert.equal(settings.localFileDir, path.join(prepared.home, 'Documents', 'Tolva Helper'));
    } finally {
      await second.stop();
    }
  });
});
