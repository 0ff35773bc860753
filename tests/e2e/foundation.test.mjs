// The program starts, shows its window and serves its interface under the completed policy.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import { bound, findWindow, inPage, startApp, windowGeometry } from './harness.mjs';

describe('the main window', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.stop(); });

  it('is titled "Tolva Helper" and opens at 1024 x 768', async () => {
    const id = findWindow('Tolva Helper');
    const geometry = windowGeometry(id);
    assert.equal(geometry.WIDTH, 1024);
    assert.equal(geometry.HEIGHT, 768);
  });

  it('cannot be made smaller than 820 x 400', async () => {
    const id = findWindow('Tolva Helper');
    execFileSync('xdotool', ['windowsize', '--sync', id, '300', '200'], { timeout: bound(5000) }).toString();
    const geometry = windowGeometry(id);
    assert.ok(geometry.WIDTH >= 820, `width ${geometry.WIDTH}`);
    assert.ok(geometry.HEIGHT >= 400, `height ${geometry.HEIGHT}`);
  });

  it('serves every route as the entry page under the completed policy', async () => {
    const result = await inPage(app.driver, `
      const response = await fetch('/settings');
      const text = await response.text();
      return { status: response.status, type: response.headers.get('Content-Type'),
               csp: response.headers.get('Content-Security-Policy'), text };`);
    assert.ok(result.ok, result.error);
    const { status, type, csp, text } = result.value;
    assert.equal(status, 200);
    assert.match(type, /^text\/html/);
    assert.match(text, /<div id="app"><\/div>/);
    const directives = Object.fromEntries(csp.split('; ').map((d) => { const [k, ...v] = d.split(' '); return [k, v]; }));
    assert.deepEqual(directives['style-src'], ["'self'", "'unsafe-inline'"]);
    assert.equal(directives['script-src'][0], "'self'");
    assert.equal(directives['script-src'].filter((s) => s.startsWith("'sha256-")).length, 1);
    assert.equal(directives['default-src'][0], "'self'");
    assert.ok(directives['default-src'].some((s) => /^isolation-[0-9a-f-]{36}:\/\/localhost$/.test(s)), csp);
  });

  it('serves the script as text/javascript without a policy', async () => {
    const result = await inPage(app.driver, `
      const src = document.querySelector('script[type=module]').getAttribute('src');
      const response = await fetch(src);
      return { src, type: response.headers.get('Content-Type'), csp: response.headers.get('Content-Security-Policy') };`);
    assert.ok(result.ok, result.error);
    assert.match(result.value.src, /^\/assets\/index-[\w-]+\.js$/);
    assert.equal(result.value.type, 'text/javascript');
    assert.equal(result.value.csp, null);
  });

  it('refuses an unknown program command', async () => {
    const result = await inPage(app.driver, `return await window.__SHELL__.invoke('nosuch', {});`);
    assert.deepEqual(result, { ok: false, error: 'Command nosuch not found' });
  });

  it('passes bytes through the bridge unchanged, both ways', async () => {
    const file = `${app.home}/Documents/bytes.bin`;
    const result = await inPage(app.driver, `
      const sent = new Uint8Array(3 * 1024 * 1024);
      for (let i = 0; i < sent.length; i++) sent[i] = (i * 31 + (i >> 10)) & 255;
      await window.__SHELL__.invoke('fs:write-file', { path: args[0] }, sent);
      const got = await window.__SHELL__.invoke('fs:read-file', { path: args[0] });
      if (!(got instanceof Uint8Array) || got.length !== sent.length) return 'wrong shape';
      for (let i = 0; i < sent.length; i++) if (got[i] !== sent[i]) return 'differs at ' + i;
      return 'same';`, file);
    assert.deepEqual(result, { ok: true, value: 'same' });
  });

  it('passes JSON through the bridge unchanged', async () => {
    const payload = { text: 'Grüße — "quoted" \\u2028', list: [1, 2.5, -3, null, true], nested: { a: { b: [] } } };
    const result = await inPage(app.driver, `
      const payload = args[0];
      const received = new Promise((resolve) => {
        window.__SHELL__.invoke('event:listen', { event: 'e2e://echo',
          handler: window.__SHELL__.registerChannel((m) => resolve(m.payload)).arg })
          .then(() => window.__SHELL__.invoke('event:emit', { event: 'e2e://echo', payload }));
      });
      return await received;`, payload);
    assert.ok(result.ok, result.error);
    assert.deepEqual(result.value, payload);
  });
});
