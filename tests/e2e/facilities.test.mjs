// The shell's facilities through the real window: refusals by the permission table and scopes,
// and a native dialog answered from the keyboard.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { inPage, pressKeys, startApp, waitForWindow } from './harness.mjs';

const call = (driver, cmd, args) =>
  inPage(driver, 'return await window.__SHELL__.invoke(args[0], args[1]);', cmd, args);

describe('facilities in the real window', () => {
  let app;
  let dirs;
  before(async () => {
    app = await startApp();
    dirs = {
      documents: path.join(app.home, 'Documents'),
      desktop: path.join(app.home, 'Desktop'),
      data: path.join(app.env.XDG_DATA_HOME, 'com.brenmark.tolva-helper'),
      log: path.join(app.env.XDG_STATE_HOME, 'com.brenmark.tolva-helper'),
    };
  });
  after(async () => { await app?.stop(); });

  it('refuses what the permission table does not grant, with the exact texts', async () => {
    const cases = [
      ['window:hide', {}, 'Command window:hide not allowed by ACL'],
      ['window:close', {}, 'Command window:close not allowed by ACL'],
      ['fs:copy-file', {}, 'Command fs:copy-file not allowed by ACL'],
      ['opener:open-path', { path: () => dirs.data }, () => `Not allowed to open path ${dirs.data}`],
      ['opener:open-url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
      ['fs:mkdir', { path: () => path.join(dirs.desktop, 'x') }, () => `forbidden path: ${path.join(dirs.desktop, 'x')}`],
      ['fs:read-file', { path: () => path.join(dirs.documents, 'a', '.~lock.x.docx#') },
        () => `forbidden path: ${path.join(dirs.documents, 'a', '.~lock.x.docx#')}`],
      ['http:fetch', { method: 'GET', url: 'ftp://example.test/x', headers: [] },
        'url not allowed on the configured scope: ftp://example.test/x'],
    ];
    for (const [cmd, rawArgs, rawExpected] of cases) {
      const args = Object.fromEntries(Object.entries(rawArgs).map(([k, v]) => [k, typeof v === 'function' ? v() : v]));
      const expected = typeof rawExpected === 'function' ? rawExpected() : rawExpected;
      const result = await call(app.driver, cmd, args);
      assert.deepEqual(result, { ok: false, error: expected }, cmd);
    }
  });

  it('allows the lock-file test under Documents and opening the log folder', async () => {
    const lock = path.join(dirs.documents, 'a', '.~lock.x.docx#');
    assert.deepEqual(await call(app.driver, 'fs:exists', { path: lock }), { ok: true, value: false });
    assert.deepEqual(await call(app.driver, 'fs:exists', { path: path.join(dirs.documents, 'a', '~$x.docx') }),
      { ok: true, value: false });
    // No file manager is installed here, so the launch itself may fail; the scope lets it through.
    const opened = await call(app.driver, 'opener:open-path', { path: dirs.log });
    assert.ok(opened.ok || !opened.error.startsWith('Not allowed'), opened.error);
  });

  it('answers a message dialog with the label pressed', async () => {
    const pending = inPage(app.driver, `return await window.__SHELL__.invoke('dialog:message',
      { message: 'Send the file back?', title: 'Send back', kind: 'warning', buttons: ['Yes', 'No'] });`);
    await pressKeys(await waitForWindow('Send back'), 'Escape');
    assert.deepEqual(await pending, { ok: true, value: 'No' });
    const second = inPage(app.driver, `return await window.__SHELL__.invoke('dialog:message',
      { message: 'Install the update?', title: 'Update', buttons: ['Install', 'Later'] });`);
    await pressKeys(await waitForWindow('Update'), 'Return');
    assert.deepEqual(await second, { ok: true, value: 'Install' });
  });
});
